import { afterEach, beforeEach, describe, expect, it, vi, type MockInstance } from "vitest";
import { deliverFromShell } from "../shell/channel";
import { endFakeShell, useFakeShell, type Expected, type FakeBridge } from "../shell/fake_bridge";
import { DriveState } from "./drive.svelte";
import { AppSettings, AppState, HELP_MESSAGES, UPDATE_CHECK_INTERVAL_MS } from "./store.svelte";

const DIR = "/home/me/.config/io.bramblebox.app";
const FILE = `${DIR}/state-3.json`;
const TIP = HELP_MESSAGES.preview;

const resolveDir: Expected = { cmd: "plugin:path|resolve_directory", args: { directory: "AppConfig" }, answer: DIR };

function readState(text: string | null): Expected[] {
  if (text === null) return [resolveDir, { cmd: "plugin:fs|exists", args: { path: FILE }, answer: false }];
  return [
    resolveDir,
    { cmd: "plugin:fs|exists", args: { path: FILE }, answer: true },
    { cmd: "plugin:fs|read_text_file", args: { path: FILE }, answer: text },
  ];
}

function writeState(text: string, { refuse, gate }: { refuse?: string; gate?: Promise<unknown> } = {}): Expected[] {
  return [resolveDir, { cmd: "plugin:fs|write_text_file", args: { path: FILE, data: text }, answer: null, refuse, gate }];
}

/** The calls of init's steps 1 to 7 for a state file whose settings follow the system theme. */
function startCalls(file: string | null, { autostart = false, host = "otter-mac", theme = "light" } = {}): Expected[] {
  return [
    { cmd: "plugin:autostart|is_enabled", answer: autostart },
    ...readState(file),
    ...(host === "" ? [] : [{ cmd: "plugin:os|hostname", answer: host }]),
    { cmd: "plugin:window|set_always_on_top", args: { label: "main", value: false }, answer: null },
    ...(theme === "" ? [] : [{ cmd: "plugin:window|theme", args: { label: "main" }, answer: theme }]),
    { cmd: "plugin:event|listen", answer: 1 },
  ];
}

function settingsText(fields: Record<string, unknown> = {}): Record<string, unknown> {
  return {
    autostart: false,
    autoversion: true,
    keep_hours: "24",
    author: "otter-mac",
    theme: "auto",
    current_theme: "light",
    always_on_top: false,
    seen_help_messages: [],
    ...fields,
  };
}

function stateText(settings: Record<string, unknown>, drives: string[] = []): string {
  return JSON.stringify({ settings, drives });
}

let fake: FakeBridge | null = null;
let consoleError: MockInstance;

function useShell(expected: Expected[]): FakeBridge {
  fake = useFakeShell(expected);
  return fake;
}

interface DriveSetup {
  ok?: boolean;
  current?: string;
  watcher?: boolean;
  opened?: Promise<void>;
}

/** Fake drive states that log what the store asks of them. */
function fakeDrives(setups: Record<string, DriveSetup> = {}) {
  const log: string[] = [];
  const made: string[] = [];
  const make_drive = (path: string): DriveState => {
    made.push(path);
    const setup = setups[path] ?? {};
    const drive = {
      path,
      loading_drive: false,
      index: { currentVersion: null as { id: string } | null },
      watcher: null as { stop: () => Promise<void> } | null,
      async init(author: string) {
        log.push(`init ${path} ${author}`);
        await setup.opened;
        if (setup.current) drive.index.currentVersion = { id: setup.current };
        if (setup.watcher !== false && setup.ok !== false) {
          drive.watcher = {
            stop: async () => {
              log.push(`stop ${path} after ${fake?.posted.length} calls`);
            },
          };
        }
        log.push(`opened ${path}`);
        drive.loading_drive = false;
        return setup.ok !== false;
      },
      async set_version_label(id: string, label: string) {
        log.push(`label ${path} ${id} ${label} after ${fake?.posted.length} calls`);
      },
      async set_keep_hours(hours: string | number) {
        log.push(`keep_hours ${path} ${hours}`);
      },
      async remove_drive() {
        log.push(`remove ${path}`);
      },
    };
    return drive as unknown as DriveState;
  };
  return { log, made, make_drive };
}

beforeEach(() => {
  consoleError = vi.spyOn(console, "error").mockImplementation(() => {});
});

afterEach(() => {
  expect(endFakeShell()).toEqual([]);
  fake = null;
  consoleError.mockRestore();
  vi.useRealTimers();
});

describe("AppSettings", () => {
  it("keeps the retention within 1 to 720 hours as whole-number text and ignores values without a number", () => {
    const cases: [unknown, string][] = [
      [0, "1"],
      [-3, "1"],
      [1000, "720"],
      [720, "720"],
      [48, "48"],
      ["48", "48"],
      ["48 hours", "48"],
      ["  7", "7"],
      [12.9, "12"],
      ["word", "5"],
      ["", "5"],
      [undefined, "5"],
      [null, "5"],
      [Number.NaN, "5"],
    ];
    for (const [value, stored] of cases) {
      const settings = new AppSettings();
      settings.keep_hours = "5";
      settings.keep_hours = value as string;
      expect([value, settings.keep_hours]).toEqual([value, stored]);
      expect(settings.keep_hours_value).toBe(stored);
    }
  });

  it("starts from the defaults and writes the eight keys in order", () => {
    expect(JSON.stringify(new AppSettings())).toBe(
      '{"autostart":false,"autoversion":true,"keep_hours":"24","author":"","theme":"auto",' +
        '"current_theme":"light","always_on_top":false,"seen_help_messages":[]}',
    );
  });

  it("takes a record's values, leaves settings it lacks without a value and reads keep_hours leniently", () => {
    const settings = new AppSettings({ autostart: true, keep_hours: 48, author: "ann", seen_help_messages: null });
    expect(settings.autostart).toBe(true);
    expect(settings.theme).toBeUndefined();
    expect(settings.keep_hours).toBe("48");
    expect(settings.seen_help_messages).toEqual([]);
    expect(JSON.stringify(settings)).toBe('{"autostart":true,"keep_hours":"48","author":"ann","seen_help_messages":[]}');
    expect(new AppSettings({ keep_hours: "many" }).keep_hours).toBe("24");
    expect(new AppSettings({}).keep_hours).toBe("24");
  });

  it("appends seen tips", () => {
    const settings = new AppSettings({ seen_help_messages: ["a"] });
    settings.set_seen_help_message("preview");
    expect(settings.toJSON().seen_help_messages).toEqual(["a", "preview"]);
  });
});

describe("AppState.init", () => {
  it("on a first start writes the defaults with the launch-at-login state and the host name, then checks hourly", async () => {
    vi.useFakeTimers();
    const saved = stateText(settingsText({ autostart: true, current_theme: "dark" }));
    expect(saved).toBe(
      '{"settings":{"autostart":true,"autoversion":true,"keep_hours":"24","author":"otter-mac","theme":"auto",' +
        '"current_theme":"dark","always_on_top":false,"seen_help_messages":[]},"drives":[]}',
    );
    const shell = useShell([...startCalls(null, { autostart: true, theme: "dark" }), ...writeState(saved)]);
    const store = new AppState("state-3.json", fakeDrives());
    await store.init();
    expect(store.settings.author).toBe("otter-mac");
    expect(store.drives).toEqual([]);

    const update = { version: "0.8.0", current_version: "0.7.0", date: null, body: "Notes" };
    shell.expectMore({ cmd: "plugin:updater|check", answer: update });
    await vi.advanceTimersByTimeAsync(UPDATE_CHECK_INTERVAL_MS - 1);
    expect(store.update_available).toBeNull();
    await vi.advanceTimersByTimeAsync(1);
    expect(store.update_available).toEqual(update);
    expect(UPDATE_CHECK_INTERVAL_MS).toBe(3_600_000);
  });

  it("loads a file lacking keep_hours and theme: 24 hours, not following the system, saved without a theme", async () => {
    const file = JSON.stringify({ settings: { author: "ann", current_theme: "dark" }, drives: [] });
    const shell = useShell([
      ...startCalls(file, { host: "", theme: "" }),
      ...writeState('{"settings":{"keep_hours":"24","author":"ann","current_theme":"dark","seen_help_messages":[]},"drives":[]}'),
    ]);
    const store = new AppState("state-3.json", fakeDrives());
    await store.init();
    expect(store.settings.keep_hours).toBe("24");
    expect(store.settings.theme).toBeUndefined();

    const listen = shell.posted.find((call) => call.cmd === "plugin:event|listen")!.args as {
      event: string;
      handler: { __channel__: number };
    };
    expect(listen.event).toBe("window-theme-changed");
    deliverFromShell(listen.handler.__channel__, JSON.stringify({ event: listen.event, id: 1, payload: "light" }));
    expect(store.settings.current_theme).toBe("dark");
  });

  it("follows theme changes only while the theme is auto", async () => {
    const shell = useShell([...startCalls(null), ...writeState(stateText(settingsText()))]);
    const store = new AppState("state-3.json", fakeDrives());
    await store.init();
    const channel = (shell.posted.find((call) => call.cmd === "plugin:event|listen")!.args as {
      handler: { __channel__: number };
    }).handler.__channel__;
    const change = (payload: string) =>
      deliverFromShell(channel, JSON.stringify({ event: "window-theme-changed", id: 1, payload }));

    change("dark");
    expect(store.settings.current_theme).toBe("dark");
    store.settings.theme = "light";
    change("light");
    expect(store.settings.current_theme).toBe("dark");
  });

  it("opens saved drives one after another, drops one that cannot be opened, and sends the retention to the rest", async () => {
    const file = stateText(settingsText({ keep_hours: "48", theme: "dark" }), ["/p/a", "/p/gone", "/p/b"]);
    useShell([
      ...startCalls(file, { host: "", theme: "" }),
      ...writeState(stateText(settingsText({ keep_hours: "48", theme: "dark" }), ["/p/a", "/p/b"])),
    ]);
    const drives = fakeDrives({ "/p/gone": { ok: false } });
    const store = new AppState("state-3.json", drives);
    await store.init();
    expect(store.drives.map((d) => d.path)).toEqual(["/p/a", "/p/b"]);
    expect(drives.log).toEqual([
      "init /p/a otter-mac",
      "opened /p/a",
      "init /p/gone otter-mac",
      "opened /p/gone",
      "init /p/b otter-mac",
      "opened /p/b",
      "keep_hours /p/a 48",
      "keep_hours /p/b 48",
    ]);
  });

  it("skips a saved folder that the user added while earlier drives were opening", async () => {
    let open = () => {};
    const opened = new Promise<void>((resolve) => (open = resolve));
    const file = stateText(settingsText({ theme: "light" }), ["/p/a", "/p/b"]);
    const saved = stateText(settingsText({ theme: "light" }), ["/p/a", "/p/b"]);
    useShell([...startCalls(file, { host: "", theme: "" }), ...writeState(saved), ...writeState(saved)]);
    const drives = fakeDrives({ "/p/a": { opened } });
    const store = new AppState("state-3.json", drives);
    const started = store.init();
    await vi.waitFor(() => expect(drives.made).toEqual(["/p/a"]));
    await store.add_drive("/p/b");
    open();
    await started;
    expect(drives.made).toEqual(["/p/a", "/p/b"]);
    expect(store.drives.map((d) => d.path)).toEqual(["/p/a", "/p/b"]);
  });

  it("goes on with the current settings and no drives when the file is broken or holds no drives list", async () => {
    const cases: [string, Record<string, unknown>][] = [
      ["{broken", settingsText({ autostart: true })],
      ["[1,2]", settingsText({ autostart: true })],
      ["null", settingsText({ autostart: true })],
      ['{"drives":{"0":"/p/a"},"settings":7}', settingsText({ autostart: true })],
      ['{"settings":{"keep_hours":"48","author":"ann","theme":"auto"},"drives":"/p/a"}', { keep_hours: "48", author: "ann", theme: "auto", current_theme: "light", seen_help_messages: [] }],
    ];
    for (const [file, written] of cases) {
      vi.useFakeTimers();
      useShell([
        ...startCalls(file, { autostart: true, host: written.author === "ann" ? "" : "otter-mac" }),
        ...writeState(stateText(written)),
        { cmd: "plugin:updater|check", answer: null },
      ]);
      const drives = fakeDrives();
      const store = new AppState("state-3.json", drives);
      await store.init();
      await vi.advanceTimersByTimeAsync(UPDATE_CHECK_INTERVAL_MS);
      expect(drives.made).toEqual([]);
      expect(fake!.failures).toEqual([]);
      expect(fake!.pending).toEqual([]);
      vi.useRealTimers();
    }
    expect(consoleError).toHaveBeenCalledTimes(1);
  });

  it("stops at a failed step of its own without opening drives or starting the timer", async () => {
    vi.useFakeTimers();
    useShell([
      { cmd: "plugin:autostart|is_enabled", answer: false },
      ...readState(stateText(settingsText(), ["/p/a"])),
      { cmd: "plugin:window|set_always_on_top", refuse: "window main not found" },
    ]);
    const drives = fakeDrives();
    const store = new AppState("state-3.json", drives);
    await expect(store.init()).rejects.toBe("window main not found");
    await vi.advanceTimersByTimeAsync(2 * UPDATE_CHECK_INTERVAL_MS);
    expect(drives.made).toEqual([]);
  });
});

describe("AppState drives", () => {
  it("adds a folder, saves it, then labels its current version First version", async () => {
    useShell(writeState(stateText(settingsText({ author: "ann" }), ["/p/a"])));
    const drives = fakeDrives({ "/p/a": { current: "3" } });
    const store = new AppState("state-3.json", drives);
    store.settings.author = "ann";
    const adding = store.add_drive("/p/a");
    expect(store.drives.map((d) => [d.path, d.loading_drive])).toEqual([["/p/a", true]]);
    await adding;
    expect(drives.log).toEqual(["init /p/a ann", "opened /p/a", "label /p/a 3 First version after 2 calls"]);
  });

  it("does nothing for a folder that is already tracked", async () => {
    useShell(writeState(stateText(settingsText({ author: "" }), ["/p/a"])));
    const drives = fakeDrives();
    const store = new AppState("state-3.json", drives);
    await store.add_drive("/p/a");
    await store.add_drive("/p/a");
    expect(drives.made).toEqual(["/p/a"]);
    expect(store.drives).toHaveLength(1);
  });

  it("keeps a folder that cannot be opened listed without saving or labelling", async () => {
    useShell([]);
    const drives = fakeDrives({ "/p/gone": { ok: false } });
    const store = new AppState("state-3.json", drives);
    await store.add_drive("/p/gone");
    expect(store.drives.map((d) => d.path)).toEqual(["/p/gone"]);
    expect(drives.log).toEqual(["init /p/gone ", "opened /p/gone"]);
  });

  it("makes real drive states by default: one that cannot be opened stays listed, no longer loading", async () => {
    useShell([{ cmd: "get_drive", args: { path: "/p/gone" }, refuse: 'Path "/p/gone" does not exist' }]);
    const store = new AppState("state-3.json");
    await store.add_drive("/p/gone");
    expect(store.drives.map((d) => [d.path, d.loading_drive, d.watcher])).toEqual([["/p/gone", false, null]]);
    expect(store.drives[0]).toBeInstanceOf(DriveState);
  });

  it("removes a drive from the list at once, then its meta folder, then saves", async () => {
    useShell([
      ...writeState(stateText(settingsText({ author: "" }), ["/p/a"])),
      ...writeState(stateText(settingsText({ author: "" }), ["/p/a", "/p/b"])),
      ...writeState(stateText(settingsText({ author: "" }), ["/p/b"])),
    ]);
    const drives = fakeDrives();
    const store = new AppState("state-3.json", drives);
    await store.add_drive("/p/a");
    await store.add_drive("/p/b");
    const removing = store.remove_drive("/p/a");
    expect(store.drives.map((d) => d.path)).toEqual(["/p/b"]);
    await removing;
    expect(drives.log.at(-1)).toBe("remove /p/a");
  });
});

describe("AppState tips, theme and updates", () => {
  it("shows the preview tip before the first preview only and saves that it was seen", async () => {
    useShell([
      { cmd: "plugin:dialog|message", args: { message: TIP, title: "Bramblebox Power Tip", kind: "info" }, answer: null },
      ...writeState(stateText(settingsText({ author: "", seen_help_messages: ["preview"] }))),
    ]);
    const store = new AppState("state-3.json", fakeDrives());
    const action = vi.fn(async () => fake!.posted.length);
    await expect(store.invoke_with_help("preview", action)).resolves.toBe(3);
    await expect(store.invoke_with_help("preview", action)).resolves.toBe(3);
    await store.invoke_with_help("no tip", action);
    await store.invoke_with_help("constructor", action);
    expect(action).toHaveBeenCalledTimes(4);
    expect(store.settings.seen_help_messages).toEqual(["preview"]);
  });

  it("neither records the tip nor runs the action when the dialog fails", async () => {
    useShell([{ cmd: "plugin:dialog|message", refuse: "no window" }]);
    const store = new AppState("state-3.json", fakeDrives());
    const action = vi.fn(async () => {});
    await expect(store.invoke_with_help("preview", action)).rejects.toBe("no window");
    expect(action).not.toHaveBeenCalled();
    expect(store.settings.seen_help_messages).toEqual([]);
  });

  it("switches theme following on and off, and dark mode leaves the theme as it is", async () => {
    useShell([
      { cmd: "plugin:theme|set_theme", args: { theme: "auto" }, answer: null },
      { cmd: "plugin:window|theme", answer: "dark" },
      ...writeState(stateText(settingsText({ author: "", current_theme: "dark" }))),
      { cmd: "plugin:theme|set_theme", args: { theme: "light" }, answer: null },
      ...writeState(stateText(settingsText({ author: "", current_theme: "light" }))),
      { cmd: "plugin:theme|set_theme", args: { theme: "light" }, answer: null },
      ...writeState(stateText(settingsText({ author: "", theme: "light", current_theme: "light" }))),
    ]);
    const store = new AppState("state-3.json", fakeDrives());
    await store.set_auto_theme(true);
    await vi.waitFor(() => expect(fake!.posted).toHaveLength(4));
    await store.set_dark_mode(false);
    expect(store.settings.theme).toBe("auto");
    await vi.waitFor(() => expect(fake!.posted).toHaveLength(7));
    await store.set_auto_theme(false);
    expect(store.settings.theme).toBe("light");
    await vi.waitFor(() => expect(fake!.pending).toEqual([]));
  });

  it("writes overlapping saves one after another, so the file ends with the latest state", async () => {
    let release = () => {};
    const held = new Promise<void>((resolve) => (release = resolve));
    const shell = useShell([
      ...writeState(stateText(settingsText({ author: "", keep_hours: "1" })), { gate: held }),
      ...writeState(stateText(settingsText({ author: "", keep_hours: "2" })), { refuse: "disk full" }),
      ...writeState(stateText(settingsText({ author: "", keep_hours: "3" }))),
    ]);
    const store = new AppState("state-3.json", fakeDrives());
    const saves: Promise<void>[] = [];
    for (const hours of ["1", "2", "3"]) {
      store.settings.keep_hours = hours;
      saves.push(store.save_state());
    }
    await vi.waitFor(() => expect(shell.posted).toHaveLength(2));
    await Promise.resolve();
    expect(shell.posted).toHaveLength(2);
    release();
    await saves[0];
    await expect(saves[1]).rejects.toBe("disk full");
    await saves[2];
  });

  it("keeps an update found even when a later check finds none or fails", async () => {
    const update = { version: "0.8.0", current_version: "0.7.0", date: "2025-01-17 09:30:00.0 +00:00:00", body: "" };
    useShell([
      { cmd: "plugin:updater|check", answer: update },
      { cmd: "plugin:updater|check", answer: null },
      { cmd: "plugin:updater|check", refuse: "offline" },
    ]);
    const store = new AppState("state-3.json", fakeDrives());
    for (let i = 0; i < 3; i++) await store.check_for_updates();
    expect(store.update_available).toEqual(update);
    expect(consoleError).toHaveBeenCalledTimes(1);
  });
});

describe("AppState.shutdown", () => {
  it("removes previews, saves, stops every watch and then exits with code 0", async () => {
    const saved = stateText(settingsText({ author: "" }), ["/p/a", "/p/b", "/p/c"]);
    useShell([
      ...writeState(stateText(settingsText({ author: "" }), ["/p/a"])),
      ...writeState(stateText(settingsText({ author: "" }), ["/p/a", "/p/b"])),
      ...writeState(saved),
      { cmd: "remove_previews", answer: null },
      ...writeState(saved),
      { cmd: "plugin:process|exit", args: { code: 0 }, answer: null },
    ]);
    const drives = fakeDrives({ "/p/b": { watcher: false } });
    const store = new AppState("state-3.json", drives);
    for (const p of ["/p/a", "/p/b", "/p/c"]) await store.add_drive(p);
    await store.shutdown();
    expect(drives.log.filter((line) => line.startsWith("stop"))).toEqual([
      "stop /p/a after 9 calls",
      "stop /p/c after 9 calls",
    ]);
  });

  it("still saves, stops the watches and exits when removing the previews or saving fails", async () => {
    useShell([
      ...writeState(stateText(settingsText({ author: "" }), ["/p/a"])),
      { cmd: "remove_previews", refuse: "Failed to remove previews" },
      ...writeState(stateText(settingsText({ author: "" }), ["/p/a"]), { refuse: "disk full" }),
      { cmd: "plugin:process|exit", args: { code: 0 }, answer: null },
    ]);
    const drives = fakeDrives();
    const store = new AppState("state-3.json", drives);
    await store.add_drive("/p/a");
    await store.shutdown();
    expect(drives.log.at(-1)).toBe("stop /p/a after 5 calls");
    expect(consoleError).toHaveBeenCalledTimes(2);
  });
});
