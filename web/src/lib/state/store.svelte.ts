import {
  autostart,
  dialog,
  fs,
  invoke,
  listen,
  os,
  path,
  process,
  theme,
  updater,
  window as shellWindow,
  type UpdateRecord,
} from "../shell";
import { DriveState, WARNING_FOLDER_MOVED } from "./drive.svelte";
import { leading_whole_number } from "./whole_number";

/** Time between two update checks; the first comes this long after start-up. */
export const UPDATE_CHECK_INTERVAL_MS = 3_600_000;

/** One-time tips, by key: shown before the action they explain, once per user. */
export const HELP_MESSAGES: Record<string, string> = {
  preview:
    "A temporary directory is now created to view the files of this version. Changes made in this directory will not be saved.",
};

const HELP_TITLE = "Bramblebox Power Tip";
const THEME_CHANGED_EVENT = "window-theme-changed";

const DEFAULT_KEEP_HOURS = "24";
const MIN_KEEP_HOURS = 1;
const MAX_KEEP_HOURS = 720;

/** The settings record as the state file holds it; a setting without a value is absent. */
export interface SettingsRecord {
  autostart?: boolean;
  autoversion?: boolean;
  keep_hours?: string;
  author?: string;
  theme?: string;
  current_theme?: string;
  always_on_top?: boolean;
  seen_help_messages?: string[];
}

/** What the state file holds: the settings and the tracked folders' paths. */
export interface StateRecord {
  settings: SettingsRecord;
  drives: string[];
}

/**
 * The user's settings, all reactive. A setting read from a state file that
 * lacks it has no value (undefined) and is left out when written again.
 */
export class AppSettings {
  autostart = $state<boolean | undefined>(false);
  autoversion = $state<boolean | undefined>(true);
  keep_hours_value = $state(DEFAULT_KEEP_HOURS);
  author = $state<string | undefined>("");
  theme = $state<string | undefined>("auto");
  current_theme = $state<string | undefined>("light");
  always_on_top = $state<boolean | undefined>(false);
  seen_help_messages = $state<string[]>([]);

  /** With a parsed settings record, takes its values; without one, the defaults. */
  constructor(settings?: object) {
    if (!settings) return;
    const record = settings as Record<string, unknown>;
    this.autostart = record.autostart as boolean | undefined;
    this.autoversion = record.autoversion as boolean | undefined;
    this.keep_hours = record.keep_hours as string | number | undefined;
    this.author = record.author as string | undefined;
    this.theme = record.theme as string | undefined;
    this.current_theme = record.current_theme as string | undefined;
    this.always_on_top = record.always_on_top as boolean | undefined;
    const seen = record.seen_help_messages;
    this.seen_help_messages = Array.isArray(seen) ? [...seen] : [];
  }

  /** Retention of unkept versions in whole hours, as decimal text from "1" to "720". */
  get keep_hours(): string {
    return this.keep_hours_value;
  }

  /**
   * Takes a text or number read leniently (see leading_whole_number) and kept
   * within 1 to 720; a value without a readable number is ignored.
   */
  set keep_hours(value: string | number | undefined | null) {
    const hours = leading_whole_number(value);
    if (hours === null) return;
    this.keep_hours_value = String(Math.min(MAX_KEEP_HOURS, Math.max(MIN_KEEP_HOURS, hours)));
  }

  /** Records that the tip `key` was shown. */
  set_seen_help_message(key: string): void {
    this.seen_help_messages.push(key);
  }

  /** The record for the state file, keys in their fixed order, settings without a value left out. */
  toJSON(): SettingsRecord {
    const all: SettingsRecord = {
      autostart: this.autostart,
      autoversion: this.autoversion,
      keep_hours: this.keep_hours,
      author: this.author,
      theme: this.theme,
      current_theme: this.current_theme,
      always_on_top: this.always_on_top,
      seen_help_messages: [...this.seen_help_messages],
    };
    return Object.fromEntries(Object.entries(all).filter(([, value]) => value !== undefined)) as SettingsRecord;
  }
}

function is_object(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/** Creates the state of one tracked folder; tests hand in their own. */
export type DriveFactory = (path: string) => DriveState;

export interface AppStateOptions {
  make_drive?: DriveFactory;
}

/**
 * The interface's one store: settings, tracked drives and the update found,
 * with start-up, saving and shut-down. Runs on the page thread; its operations
 * interleave only where they wait for the shell.
 */
export class AppState {
  readonly state_file: string;
  readonly WARNING_FOLDER_MOVED = WARNING_FOLDER_MOVED;
  settings = $state(new AppSettings());
  drives = $state<DriveState[]>([]);
  update_available = $state<UpdateRecord | null>(null);

  private readonly make_drive: DriveFactory;
  // Writes of the state file run one after another in the order the saves
  // began, so the file ends up with the record of the latest save.
  private last_write: Promise<void> = Promise.resolve();
  private update_timer: ReturnType<typeof setInterval> | null = null;

  constructor(state_file: string, options: AppStateOptions = {}) {
    this.state_file = state_file;
    this.make_drive = options.make_drive ?? ((folder) => new DriveState(folder));
  }

  /**
   * Start-up, once: settings from the state file and the shell, window options
   * and theme, every saved drive opened in order (one that cannot be opened is
   * dropped), the retention setting sent, the file saved, and the hourly update
   * check started. Rejects when a step of its own fails; later steps then do not run.
   */
  async init(): Promise<void> {
    this.settings.autostart = await autostart.isEnabled();
    const record = await this.get_state_from_file();
    const state = is_object(record) ? record : {};
    this.settings = new AppSettings(is_object(state.settings) ? state.settings : this.settings.toJSON());
    if (!this.settings.author) this.settings.author = (await os.hostname()) ?? "";
    await shellWindow.setAlwaysOnTop(this.settings.always_on_top === true);
    if (this.settings.theme === "auto") this.settings.current_theme = (await shellWindow.theme()) ?? "light";
    await listen<string>(THEME_CHANGED_EVENT, (event) => {
      if (this.settings.theme === "auto") this.settings.current_theme = event.payload;
    });
    const saved = Array.isArray(state.drives) ? state.drives.filter((p): p is string => typeof p === "string") : [];
    for (const folder of saved) {
      // The user may have added this folder while earlier ones were opening.
      if (this.drives.some((drive) => drive.path === folder)) continue;
      const drive = this.make_drive(folder);
      this.drives.push(drive);
      if (!(await drive.init(this.settings.author ?? ""))) {
        this.drives = this.drives.filter((d) => d.path !== folder);
      }
    }
    await this.set_keep_hours(this.settings.keep_hours);
    await this.save_state();
    this.update_timer ??= setInterval(() => void this.check_for_updates(), UPDATE_CHECK_INTERVAL_MS);
  }

  /** The state file's absolute path. */
  private async state_path(): Promise<string> {
    return (await path.appConfigDir()) + path.sep() + this.state_file;
  }

  /**
   * The parsed content of the state file. When it is missing or cannot be
   * read or parsed (logged), a record of the current settings and no drives.
   */
  async get_state_from_file(): Promise<unknown> {
    try {
      const file = await this.state_path();
      if (await fs.exists(file)) return JSON.parse(await fs.readTextFile(file));
    } catch (error) {
      console.error("Could not read the state file", error);
    }
    return { settings: this.settings.toJSON(), drives: [] } satisfies StateRecord;
  }

  /**
   * Writes the settings and the drives' paths, as they are when called, to the
   * state file as one line of compact JSON. Rejects when the write fails.
   */
  save_state(): Promise<void> {
    const record: StateRecord = { settings: this.settings.toJSON(), drives: this.drives.map((d) => d.path) };
    const text = JSON.stringify(record);
    const write = this.last_write.then(async () => {
      await fs.writeTextFile(await this.state_path(), text);
    });
    this.last_write = write.catch(() => {});
    return write;
  }

  /** Asks for an update; keeps one found before when none is found now. Never rejects. */
  async check_for_updates(): Promise<void> {
    try {
      const found = await updater.check();
      if (found !== null) this.update_available = found;
    } catch (error) {
      console.error("Could not check for an update", error);
    }
  }

  /**
   * Quit: removes the preview copies, saves, stops every folder watch and ends
   * the process with code 0. A failed clean-up step is logged and the next one
   * runs, so that Quit always ends the process.
   */
  async shutdown(): Promise<void> {
    await invoke("remove_previews").catch((error) => console.error("Could not remove the previews", error));
    await this.save_state().catch((error) => console.error("Could not save the state file", error));
    const stops = this.drives.flatMap((drive) => (drive.watcher ? [drive.watcher.stop()] : []));
    for (const stopped of await Promise.allSettled(stops)) {
      if (stopped.status === "rejected") console.error("Could not stop a folder watch", stopped.reason);
    }
    await process.exit(0);
  }

  /**
   * Runs `action`, first showing the tip `key` when it has one the user has not
   * seen: the tip is recorded and saved once its dialog is closed. A failed
   * dialog skips the action; the action's failure reaches the caller.
   */
  async invoke_with_help<T>(key: string, action: () => Promise<T>): Promise<T> {
    const tip = Object.hasOwn(HELP_MESSAGES, key) ? HELP_MESSAGES[key] : undefined;
    if (tip !== undefined && !this.settings.seen_help_messages.includes(key)) {
      await dialog.message(tip, { title: HELP_TITLE, kind: "info" });
      this.settings.set_seen_help_message(key);
      await this.save_state();
    }
    return action();
  }

  /**
   * Tracks the folder at `folder_path` (ignored when tracked already): listed at
   * once while it opens, saved once opened, and its current version labelled
   * "First version". A folder that cannot be opened stays listed unsaved.
   */
  async add_drive(folder_path: string): Promise<void> {
    if (this.drives.some((drive) => drive.path === folder_path)) return;
    const drive = this.make_drive(folder_path);
    drive.loading_drive = true;
    this.drives.push(drive);
    if (await drive.init(this.settings.author ?? "")) await this.save_state();
    const current = drive.index.currentVersion;
    if (current) await drive.set_version_label(current.id, "First version");
  }

  /** Stops tracking the folder: unlisted at once, its meta folder removed, then saved. */
  async remove_drive(drive_path: string): Promise<void> {
    const drive = this.drives.find((d) => d.path === drive_path);
    this.drives = this.drives.filter((d) => d.path !== drive_path);
    if (drive) await drive.remove_drive();
    await this.save_state();
  }

  /** Sends the retention setting to every drive at once; each drive logs its own failure. */
  async set_keep_hours(hours: string | number): Promise<void> {
    await Promise.all(this.drives.map((drive) => drive.set_keep_hours(hours)));
  }

  /** Switches following the system theme on, or off keeping the mode in effect; saves without waiting. */
  async set_auto_theme(on: boolean): Promise<void> {
    if (on) {
      await theme.setTheme("auto");
      this.settings.theme = "auto";
      this.settings.current_theme = (await shellWindow.theme()) ?? "light";
    } else {
      const mode = this.settings.current_theme as "light" | "dark";
      await theme.setTheme(mode);
      this.settings.theme = mode;
    }
    this.save_state().catch((error) => console.error("Could not save the state file", error));
  }

  /** Sets the dark or light mode in effect, leaving `theme` as it is; saves without waiting. */
  async set_dark_mode(on: boolean): Promise<void> {
    const mode = on ? "dark" : "light";
    theme.setTheme(mode).catch((error) => console.error("Could not set the theme", error));
    this.settings.current_theme = mode;
    this.save_state().catch((error) => console.error("Could not save the state file", error));
  }
}
