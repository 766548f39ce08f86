// The transport between the page and the shell. The shell's web view offers a
// message handler whose postMessage answers with a promise; every message is one
// JSON text {"cmd", "args"}, every answer a JSON text the page parses, and every
// refusal an error whose message is a JSON text (or plain text from the web view).

/** What the page needs from the web view to talk to the shell. */
export interface Bridge {
  postMessage(message: string): Promise<unknown>;
}

const HANDLER_NAME = "bramblebox";

let installed: Bridge | null = null;

function webViewBridge(): Bridge {
  const handlers = (globalThis as { webkit?: { messageHandlers?: Record<string, Bridge> } }).webkit
    ?.messageHandlers;
  const handler = handlers?.[HANDLER_NAME];
  if (!handler) throw new Error("The shell's call channel is not available");
  return { postMessage: (message) => handler.postMessage(message) };
}

/** Replaces the transport (tests) or, with null, goes back to the web view's. */
export function setBridge(bridge: Bridge | null): void {
  installed = bridge;
}

function bridge(): Bridge {
  return installed ?? webViewBridge();
}

function parseAnswer(text: unknown): unknown {
  if (typeof text !== "string") throw new Error("The shell answered with no JSON text");
  return JSON.parse(text);
}

function parseRefusal(error: unknown): unknown {
  const message = error instanceof Error ? error.message : String(error);
  try {
    return JSON.parse(message);
  } catch {
    return message;
  }
}

/** Sends one call and settles with the shell's one answer. */
export async function send(cmd: string, args: unknown): Promise<unknown> {
  let answer: unknown;
  try {
    answer = await bridge().postMessage(JSON.stringify({ cmd, args }));
  } catch (error) {
    throw parseRefusal(error);
  }
  return parseAnswer(answer);
}
