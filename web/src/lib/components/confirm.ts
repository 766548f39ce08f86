import type { DriveState } from "../state/drive.svelte";

/**
 * Asks the page's confirm (which the shell's dialogs stand in for) with a
 * warning-kind question; answers whether the user agreed. The page's confirm
 * takes only the message, so the title and kind go with the call for a dialog
 * service that honours them.
 */
export async function confirm_warning(message: string, title: string): Promise<boolean> {
  const page_confirm = globalThis.confirm as unknown as (
    message: string,
    options: { title: string; kind: "warning" },
  ) => boolean | Promise<boolean>;
  return (await page_confirm(message, { title, kind: "warning" })) === true;
}

/**
 * Asks whether to remove version `id` under the dialog title `title`, and only on
 * yes removes it from `drive`; a failed removal ends in the page console.
 */
export async function confirm_remove_version(drive: DriveState, id: string, title: string): Promise<void> {
  if (!(await confirm_warning("Are you sure you want to remove this version?", title))) return;
  try {
    await drive.remove_version(id);
  } catch (error) {
    console.error(error);
  }
}
