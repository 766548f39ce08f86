import { mount } from "svelte";
import "./app.css";
import AppRoot from "./AppRoot.svelte";
import { installPageDialogs } from "./lib/shell";
import { AppState } from "./lib/state/store.svelte";

/** The page's one store; the root component hands it to the views as the context "app_state". */
export const app_state = new AppState("state-3.json");

// The first view shows at once and fills in while start-up runs.
app_state.init().catch((error) => console.error("Start-up failed", error));

installPageDialogs();

const app = mount(AppRoot, { target: document.getElementById("app")!, props: { app_state } });

export default app;
