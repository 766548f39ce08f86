import { getContext, setContext } from "svelte";
import type { AppState } from "./state/store.svelte";

/** The context key under which the root component hands the store to the views. */
export const APP_STATE_KEY = "app_state";

/** Makes `app_state` the store of every component below the caller. */
export function provide_app_state(app_state: AppState): void {
  setContext(APP_STATE_KEY, app_state);
}

/** The store that the root component (or a test) provided. */
export function use_app_state(): AppState {
  return getContext<AppState>(APP_STATE_KEY);
}
