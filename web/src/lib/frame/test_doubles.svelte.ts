// Small stand-ins for the store and drive states that the frame and the
// overview read, and helpers for the window events of a fake shell.
import { expect } from "vitest";
import { deliverFromShell } from "../shell/channel";
import type { Expected, FakeBridge } from "../shell/fake_bridge";

export interface VersionDouble {
  id: string;
  showLabel: string;
  numberOfFiles: number;
  timestamp: Date;
}

export class DriveDouble {
  path: string;
  loading_drive = $state(false);
  index = $state({
    id: "",
    name: "",
    numberOfVersions: 0,
    currentVersion: undefined as VersionDouble | undefined,
  });

  constructor(path: string, init: Partial<DriveDouble["index"]> = {}, loading = false) {
    this.path = path;
    this.loading_drive = loading;
    Object.assign(this.index, init);
  }
}

export class StoreDouble {
  settings = $state({ current_theme: "light" });
  update_available = $state<unknown>(null);
  drives = $state<DriveDouble[]>([]);
  added: string[] = [];
  /** What add_drive does after recording its path (tests replace it). */
  on_add: (path: string) => Promise<void> = async () => {};

  add_drive(path: string): Promise<void> {
    this.added.push(path);
    return this.on_add(path);
  }
}

/** The calls a component makes to subscribe to `events`, in order. */
export function listens(...events: string[]): Expected[] {
  return events.map((event, n) => ({ cmd: "plugin:event|listen", answer: 100 + n }));
}

/** The calls that remove the subscriptions `listens` answered, in order. */
export function unlistens(...events: string[]): Expected[] {
  return events.map((event, n) => ({ cmd: "plugin:event|unlisten", args: { event, eventId: 100 + n }, answer: null }));
}

/** Delivers one window event to every subscription the page made to it. */
export function emit(shell: FakeBridge, event: string, payload: unknown): void {
  const subscriptions = shell.posted.filter(
    (call) => call.cmd === "plugin:event|listen" && (call.args as { event: string }).event === event,
  );
  expect(subscriptions.length, `subscriptions to ${event}`).toBeGreaterThan(0);
  for (const call of subscriptions) {
    const channel = (call.args as { handler: { __channel__: number } }).handler.__channel__;
    deliverFromShell(channel, JSON.stringify({ event, id: 1, payload }));
  }
}
