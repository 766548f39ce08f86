import { mount } from "svelte";
import "./app.css";
import App from "./App.svelte";
import { installPageDialogs } from "./lib/shell";

installPageDialogs();

const app = mount(App, { target: document.getElementById("app")! });

export default app;
