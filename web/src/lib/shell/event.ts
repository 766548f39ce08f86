import { Channel } from "./channel";
import { callService } from "./core";

/** One window event as the shell reports it. */
export interface ShellEvent<T> {
  event: string;
  id: number;
  payload: T;
}

/** Removes a subscription; calling it again does nothing. */
export type UnlistenFn = () => Promise<void>;

/**
 * Subscribes to an event of a window ("main" unless given); resolves once the
 * shell has registered the subscription, with the function that removes it.
 */
export async function listen<T>(
  event: string,
  handler: (event: ShellEvent<T>) => void,
  window = "main",
): Promise<UnlistenFn> {
  const channel = new Channel<ShellEvent<T>>(handler);
  let eventId: number;
  try {
    eventId = await callService<number>("event", "listen", {
      event,
      target: { kind: "Window", label: window },
      handler: channel,
    });
  } catch (error) {
    channel.close();
    throw error;
  }
  let removed = false;
  return async () => {
    if (removed) return;
    removed = true;
    channel.close();
    await callService("event", "unlisten", { event, eventId });
  };
}

/** The window events the shell reports to the page, by name. */
export const WINDOW_EVENTS = {
  close_requested: "window-close-requested",
  theme_changed: "window-theme-changed",
  drag_enter: "window-drag-enter",
  drag_over: "window-drag-over",
  drag_drop: "window-drag-drop",
  drag_leave: "window-drag-leave",
} as const;

/** The payload of a drag event: the dropped paths (drop only) and the pointer position. */
export interface DragPayload {
  paths?: string[];
  position: { x: number; y: number };
}

/**
 * Subscribes every handler to its event of window "main" and answers the
 * function that removes them all. It may be called before the subscriptions
 * are registered: each one is then removed as soon as it is. A failed
 * subscription is written to the page console.
 */
export function subscribe_all(handlers: [string, (event: ShellEvent<never>) => void][]): () => void {
  let removed = false;
  const unlisteners: UnlistenFn[] = [];
  const release = (unlisten: UnlistenFn) => unlisten().catch((error) => console.error(error));
  for (const [event, handler] of handlers) {
    listen(event, handler).then(
      (unlisten) => {
        if (removed) release(unlisten);
        else unlisteners.push(unlisten);
      },
      (error) => console.error(error),
    );
  }
  return () => {
    removed = true;
    unlisteners.splice(0).forEach(release);
  };
}
