import type { Component } from "svelte";
import type { Route } from "../router/match";
import MainShell from "./MainShell.svelte";
import PublicShell from "./PublicShell.svelte";

/** The two layouts, by address: the secondary one for "/public" and below, the main one for the rest. */
export const ROOT_ROUTES: readonly Route<Component<any>>[] = [
  { pattern: "/public", component: PublicShell },
  { pattern: "/public/*", component: PublicShell },
  { pattern: "/*", component: MainShell },
];
