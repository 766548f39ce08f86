// A stand-in for the application store in the views' tests: it records each
// store operation the page calls, in order, and lets a test hold an operation
// open to see what the page waits for.

/** The settings the views read and write, with the store's reactive fields. */
export class FakeSettings {
  autostart = $state(false);
  theme = $state<string | undefined>("auto");
  current_theme = $state<string | undefined>("light");
  always_on_top = $state(false);
  private keep_hours_value = $state("24");

  get keep_hours(): string {
    return this.keep_hours_value;
  }
  set keep_hours(value: string | number) {
    this.keep_hours_value = String(value);
  }
}

export interface UpdateRecord {
  version: string;
  date: string | null;
  body: string;
}

type Operation = "save_state" | "check_for_updates" | "set_auto_theme" | "set_dark_mode" | "set_keep_hours" | "shutdown";

export class FakeAppState {
  settings = $state(new FakeSettings());
  update_available = $state<UpdateRecord | null>(null);
  /** Every operation called, with its arguments, in call order. */
  readonly calls: [Operation, ...unknown[]][] = [];
  /** What the next `check_for_updates` finds. */
  next_update: UpdateRecord | null = null;
  /** Operations that wait for the test: they end only when their promise settles. */
  readonly held = new Map<Operation, Promise<void>>();
  /** Operations that fail with the given error. */
  readonly failing = new Map<Operation, unknown>();

  private async run(name: Operation, ...args: unknown[]): Promise<void> {
    this.calls.push([name, ...args]);
    await this.held.get(name);
    if (this.failing.has(name)) throw this.failing.get(name);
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
