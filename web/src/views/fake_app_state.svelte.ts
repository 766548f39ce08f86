// A stand-in for the application store in the views' tests: the real settings,
// and a record of each store operation the page calls, in order; a test can
// hold an operation open to see what the page waits for.
import { AppSettings } from "../lib/state/store.svelte";
import type { UpdateRecord } from "../lib/shell";

type Operation = "save_state" | "check_for_updates" | "set_auto_theme" | "set_dark_mode" | "set_keep_hours" | "shutdown";

export class FakeAppState {
  settings = $state(new AppSettings());
  update_available = $state<UpdateRecord | null>(null);
  /** Every operation called, with its arguments, in call order. */
  readonly calls: [Operation, ...unknown[]][] = [];
  /** What the next `check_for_updates` finds. */
  next_update: UpdateRecord | null = null;
  /** Operations that wait for the test: they end only when their promise settles. */
  readonly held = new Map<Operation, Promise<void>>();

  private async run(name: Operation, ...args: unknown[]): Promise<void> {
    this.calls.push([name, ...args]);
    await this.held.get(name);
  }

  save_state = () => this.run("save_state");
  check_for_updates = async () => {
    await this.run("check_for_updates");
    if (this.next_update) this.update_available = this.next_update;
  };
  set_auto_theme = (on: boolean) => this.run("set_auto_theme", on);
  set_dark_mode = (on: boolean) => this.run("set_dark_mode", on);
  set_keep_hours = (hours: string | number) => this.run("set_keep_hours", hours);
  shutdown = () => this.run("shutdown");

  /** The names of the operations called so far. */
  get names(): Operation[] {
    return this.calls.map((call) => call[0]);
  }
}
