import { fs } from "../shell";
import type { AppState } from "../state/store.svelte";

/**
 * Tracks the first of the dropped paths when it is a folder itself (not a link
 * to one): waits until the store has added and opened it, then answers true so
 * that the caller shows the overview. Files, links and items whose status
 * cannot be read add nothing and answer false; failures go to the page console.
 */
export async function track_dropped(app_state: Pick<AppState, "add_drive">, paths: readonly string[]): Promise<boolean> {
  const path = paths[0];
  if (path === undefined) return false;
  try {
    const status = await fs.lstat(path);
    if (!status.isDirectory) return false;
    await app_state.add_drive(path);
    return true;
  } catch (error) {
    console.error(error);
    return false;
  }
}
