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
