import type { Component } from "svelte";
import type { Route } from "./lib/router/match";
import OverviewPage from "./views/OverviewPage.svelte";
import DrivePage from "./views/DrivePage.svelte";
import SettingsPage from "./views/SettingsPage.svelte";
import TermsPage from "./views/TermsPage.svelte";
import UpdatePage from "./views/UpdatePage.svelte";

type View = Component<any>;

/** The secondary layout takes every address at or below this prefix. */
export const PUBLIC_PREFIX = "/public";

/** The views of the main layout; the drive page's parameter is the drive's index id. */
export const MAIN_ROUTES: readonly Route<View>[] = [
  { pattern: "/", component: OverviewPage },
  { pattern: "/drive/:path", component: DrivePage },
  { pattern: "/settings", component: SettingsPage },
  { pattern: "*", component: OverviewPage },
];

/** The views of the secondary layout, by address below PUBLIC_PREFIX; any other shows none. */
export const PUBLIC_ROUTES: readonly Route<View>[] = [
  { pattern: "/settings", component: SettingsPage },
  { pattern: "/update", component: UpdatePage },
  { pattern: "/terms", component: TermsPage },
];
