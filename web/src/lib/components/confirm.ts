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
