import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { endFakeShell, useFakeShell, type Expected, type FakeBridge } from "../shell/fake_bridge";
import { deliverFromShell } from "../shell/channel";
import {
  DriveState,
  IndexState,
  SWITCH_RESUME_DELAY_MS,
  VersionState,
  WARNING_FOLDER_MOVED,
  parse_timestamp,
  type DriveRecord,
  type VersionRecord,
} from "./drive.svelte";
import { WatchRegistry } from "./watch.svelte";

const PATH = "/home/me/project";
let console_error: ReturnType<typeof vi.spyOn>;

beforeEach(() => {
  vi.useFakeTimers();
  console_error = vi.spyOn(console, "error").mockImplementation(() => {});
});

afterEach(() => {
  expect(endFakeShell()).toEqual([]);
  console_error.mockRestore();
  vi.useRealTimers();
});

function version(id: string, timestamp: string, extra: Partial<VersionRecord> = {}): VersionRecord {
  return { id, files: { "a.txt": "0".repeat(40) }, hash: `h${id}`, keep: false, label: null, author: "me", timestamp, read_keys: [], ...extra };
}

function drive(current: string, versions: VersionRecord[], warnings: string[] = []): DriveRecord {
  return {
    index: {
      id: "f".repeat(40),
      name: "project",
      description: "",
      keys: [],
      current,
      versions: Object.fromEntries(versions.map((v) => [String(v.id), v])),
      warnings,
      keep_hours: 24,
    },
    path: PATH,
    meta_path: `${PATH}/.bramblebox`,
    archive_path: `${PATH}/.bramblebox/archive`,
    index_path: `${PATH}/.bramblebox/index.json`,
  };
}

const V1 = version("1", "2026-12-01T10:00:00+00:00");
const V2 = version("2", "2026-12-02T10:00:00.500+00:00");
const V3 = version("3", "2026-12-03T10:00:00.123456789+00:00");
const ONE = drive("1", [V1]);
const TWO = drive("2", [V1, V2]);
const THREE = drive("3", [V1, V2, V3]);

const call = (cmd: string, args: Record<string, unknown>, answer: unknown = null, extra: Partial<Expected> = {}): Expected => ({
  cmd,
  args: { path: PATH, ...args },
  answer,
  ...extra,
});
const create = (answer: DriveRecord, extra: Partial<Expected> = {}) => call("create_new_version", { author: "me" }, answer, extra);
const keep = (id: string, answer: DriveRecord) => call("keep_version", { version: id }, answer);

/** A drive whose index holds `record`, without a folder watch. */
function opened(record: DriveRecord, registry = new WatchRegistry()): DriveState {
  const state = new DriveState(PATH, registry);
  state.index = new IndexState(record.index);
  state.loading_drive = false;
  return state;
}

function deferred(): { promise: Promise<void>; resolve: () => void } {
  let resolve = () => {};
  const promise = new Promise<void>((r) => (resolve = r));
  return { promise, resolve };
}

function channel_of(shell: FakeBridge): number {
  const watch = shell.posted.find((c) => c.cmd === "plugin:fs|watch")!;
  return (watch.args as { onEvent: { __channel__: number } }).onEvent.__channel__;
}

describe("versions and index", () => {
  it.each([
    ["2026-12-01T10:00:00+00:00", Date.UTC(2026, 11, 1, 10, 0, 0, 0)],
    ["2026-12-01T10:00:00.120+00:00", Date.UTC(2026, 11, 1, 10, 0, 0, 120)],
    ["2026-12-01T10:00:00.123456+00:00", Date.UTC(2026, 11, 1, 10, 0, 0, 123)],
    ["2026-12-01T10:00:00.999999999+00:00", Date.UTC(2026, 11, 1, 10, 0, 0, 999)],
    ["2026-12-01T10:00:00Z", Date.UTC(2026, 11, 1, 10, 0, 0, 0)],
    ["2026-12-01T12:00:00+02:00", Date.UTC(2026, 11, 1, 10, 0, 0, 0)],
    ["yesterday", NaN],
  ])("reads the timestamp %s", (text, ms) => {
    expect(parse_timestamp(text).getTime()).toBe(ms);
  });

  it.each([
    [null, "Version 7"],
    ["", "Version 7"],
    ["Monday", "Monday"],
  ])("shows the label %j as %s", (label, shown) => {
    expect(new VersionState(version("7", "2026-12-01T10:00:00+00:00", { label })).showLabel).toBe(shown);
  });

  it("counts folders as files and holds the id as text", () => {
    const v = new VersionState({ ...V1, id: 4, files: { src: "", "src/a.c": "1".repeat(40) } });
    expect([v.id, v.numberOfFiles, v.timestamp.getTime()]).toEqual(["4", 2, Date.UTC(2026, 11, 1, 10)]);
  });

  it("orders versions newest first by the millisecond, ties in the index file's id order", () => {
    const same_ms_a = version("2.1", "2026-12-03T10:00:00.123999+00:00");
    const index = new IndexState(drive("2.1", [V1, V2, same_ms_a, V3]).index);
    expect([...index.versions.keys()]).toEqual(["2.1", "3", "2", "1"]);
    expect(index.numberOfVersions).toBe(4);
    expect(index.currentVersion?.id).toBe("2.1");
  });

  it("starts empty and has no current version while current is 0", () => {
    const empty = new IndexState();
    expect([empty.id, empty.name, empty.current, empty.warnings, empty.numberOfVersions]).toEqual(["", "", "", [], 0]);
    expect(new IndexState(drive("0", []).index).currentVersion).toBeUndefined();
  });
});

describe("opening a drive", () => {
  it("reads the drive, starts its watch and records a version", async () => {
    useFakeShell([call("get_drive", {}, ONE), { cmd: "plugin:fs|watch", answer: 1 }, create(TWO)]);
    const state = new DriveState(PATH, new WatchRegistry());
    expect(state.loading_drive).toBe(true);
    await expect(state.init("me")).resolves.toBe(true);
    expect(state.index.current).toBe("2");
    expect(state.watcher?.path).toBe(PATH);
    expect([state.loading_drive, state.busy]).toEqual([false, false]);
  });

  it("answers false and starts no watch when the drive cannot be opened", async () => {
    useFakeShell([call("get_drive", {}, null, { refuse: `Drive path "${PATH}" does not exist` })]);
    const state = new DriveState(PATH, new WatchRegistry());
    await expect(state.init("me")).resolves.toBe(false);
    expect([state.watcher, state.loading_drive, state.index.id]).toEqual([null, false, ""]);
    expect(console_error).toHaveBeenCalledTimes(1);
  });
});

describe("busy guard", () => {
  it("replaces the index after creating a version only when current changed", async () => {
    const retention_removed_v1 = drive("2", [V2]);
    useFakeShell([create(retention_removed_v1), create(THREE), create(THREE, { refuse: "Failed to write drive index" })]);
    const state = opened(TWO);
    const held = state.index;
    await state.create_new_version("me");
    expect(state.index).toBe(held);
    await state.create_new_version("me");
    expect(state.index.current).toBe("3");
    await state.create_new_version("me");
    expect([state.index.current, state.lock]).toEqual(["3", false]);
  });

  it("drops guarded requests while a switch runs and for 300 ms after its answer", async () => {
    const answer = deferred();
    useFakeShell([call("switch_version", { version: "1", author: "me" }, ONE, { gate: answer.promise })]);
    const state = opened(TWO);
    const switching = state.switch_version("1", "me");
    expect([state.lock, state.loading_version, state.busy]).toEqual([true, "1", true]);

    await state.keep_version("2");
    await state.create_new_version("me");
    await state.switch_version("2", "me");
    await expect(state.remove_version("1")).resolves.toBeUndefined();
    answer.resolve();
    await switching;
    expect(state.index.current).toBe("1");
    await state.remove_version("1");
    expect(state.busy).toBe(true);
    await vi.advanceTimersByTimeAsync(SWITCH_RESUME_DELAY_MS - 1);
    expect(state.busy).toBe(true);
    await vi.advanceTimersByTimeAsync(1);
    expect([state.lock, state.loading_version]).toEqual([false, false]);
  });

  it("refuses to remove the current version without sending anything, and removes others", async () => {
    useFakeShell([call("remove_version", { version: "1" }, drive("2", [V2]))]);
    const state = opened(TWO);
    await expect(state.remove_version("2")).rejects.toThrow("Cannot remove current version");
    expect(state.busy).toBe(false);
    await state.remove_version("1");
    expect([...state.index.versions.keys()]).toEqual(["2"]);
    expect(state.busy).toBe(false);
  });

  it("names and keeps a version, but only names it while a version is being created", async () => {
    const labelled = drive("2", [V1, { ...V2, label: "Draft", keep: true }]);
    const creating = deferred();
    useFakeShell([
      call("set_version_label", { version: "2", label: "Draft" }, TWO),
      keep("2", labelled),
      create(THREE, { gate: creating.promise }),
      call("set_version_label", { version: "3", label: "Late" }, THREE),
      call("set_version_label", { version: "9", label: "x" }, null, { refuse: "Version not found" }),
    ]);
    const state = opened(TWO);
    await state.set_version_label("2", "Draft");
    expect(state.index.versions.get("2")?.keep).toBe(true);

    const creation = state.create_new_version("me");
    await state.set_version_label("3", "Late");
    creating.resolve();
    await creation;
    expect(state.index.versions.get("3")?.label).toBeNull();

    await expect(state.set_version_label("9", "x")).rejects.toBe("Version not found");
  });

  it("sends the retention as a whole number read leniently", async () => {
    useFakeShell([
      call("set_keep_hours", { hours: 48 }, ONE),
      call("set_keep_hours", { hours: 12 }, ONE),
      call("set_keep_hours", { hours: 24 }, null, { refuse: "Failed to write drive index" }),
    ]);
    const state = opened(TWO);
    await state.set_keep_hours("  48 hours");
    expect(state.index.current).toBe("1");
    await state.set_keep_hours(12.9);
    await state.set_keep_hours(24);
    await state.set_keep_hours("many");
    expect(console_error).toHaveBeenCalledTimes(2);
  });
});

describe("zip export", () => {
  const save = (answer: string | null): Expected => ({
    cmd: "plugin:dialog|save",
    args: {
      options: {
        title: "Save version as zip to share",
        defaultPath: `${PATH}/../project - Version 1.zip`,
        filters: [{ name: "Zip files", extensions: ["zip"] }],
      },
    },
    answer,
  });
  const zip = (target: string, extra: Partial<Expected> = {}): Expected => ({
    cmd: "zip_version",
    args: { drivePath: PATH, versionId: "1", targetPath: target },
    answer: target,
    ...extra,
  });

  it("names an unkept version after the chosen file, keeps it, writes the zip and opens its folder", async () => {
    const target = "/home/me/Desktop/Monday.zip";
    const kept = drive("1", [{ ...V1, label: "Monday", keep: true }]);
    useFakeShell([
      save(target),
      call("set_version_label", { version: "1", label: "Monday" }, ONE),
      keep("1", kept),
      zip(target),
      { cmd: "plugin:shell|open", args: { path: "/home/me/Desktop" }, answer: null },
    ]);
    const state = opened(ONE);
    await state.zip_version("1");
    expect(state.index.versions.get("1")?.label).toBe("Monday");
  });

  it("leaves a kept version's label alone and removes only the final .zip of a name", async () => {
    const target = "/home/me/a.zip.old.zip";
    useFakeShell([
      save(target),
      zip(target),
      { cmd: "plugin:shell|open", args: { path: "/home/me" }, answer: null },
      save(target),
      call("set_version_label", { version: "1", label: "a.zip.old" }, ONE),
      keep("1", ONE),
      zip(target),
      { cmd: "plugin:shell|open", args: { path: "/home/me" }, answer: null },
    ]);
    await opened(drive("1", [{ ...V1, keep: true }])).zip_version("1");
    await opened(ONE).zip_version("1");
  });

  it("sends nothing for an unknown version or a cancelled dialog, and shows a failed export", async () => {
    const target = "/home/me/v.zip";
    useFakeShell([
      save(null),
      { ...save(target), args: undefined },
      zip(target, { refuse: "No such file or directory (os error 2)" }),
      {
        cmd: "plugin:dialog|message",
        args: { message: "An error occurred while exporting the version", title: "Export error", kind: "error" },
        answer: null,
      },
    ]);
    const state = opened(drive("1", [{ ...V1, keep: true }]));
    await expect(state.zip_version("5")).rejects.toThrow("Version not found");
    await state.zip_version("1");
    await state.zip_version("1");
    expect(console_error).not.toHaveBeenCalled();
  });
});

describe("folder changes", () => {
  const rename_from = (path: string) => ({ type: { modify: { kind: "rename", mode: "from" } }, paths: [path] });

  async function watched(expected: Expected[]) {
    const shell = useFakeShell([call("get_drive", {}, ONE), { cmd: "plugin:fs|watch", answer: 1 }, create(ONE), ...expected]);
    const state = new DriveState(PATH, new WatchRegistry());
    await state.init("me");
    const send = async (report: unknown) => {
      deliverFromShell(channel_of(shell), JSON.stringify(report));
      await vi.advanceTimersByTimeAsync(0);
    };
    return { state, send };
  }

  it("marks the drive when its folder moves away, and records a version for a rename inside", async () => {
    const { state, send } = await watched([
      call("check_create_new_version", {}, null, { refuse: `Drive path "${PATH}" does not exist` }),
      call("check_create_new_version", {}, true),
      create(TWO),
    ]);
    await send(rename_from(PATH));
    await vi.advanceTimersByTimeAsync(2000);
    expect(state.index.warnings).toEqual([WARNING_FOLDER_MOVED]);

    await send(rename_from(`${PATH}/old-name.txt`));
    await vi.advanceTimersByTimeAsync(2000);
    expect(state.index.current).toBe("2");
    expect(state.index.warnings).toEqual([]);
  });

  it("ignores reports during a switch and drops the version a burst armed before it asks for", async () => {
    const { state, send } = await watched([
      call("check_create_new_version", {}, true),
      call("switch_version", { version: "1", author: "me" }, ONE),
      call("check_create_new_version", {}, true),
      create(TWO),
    ]);
    await send(rename_from(`${PATH}/a`));
    await vi.advanceTimersByTimeAsync(1900);
    await state.switch_version("1", "me");
    await send({ type: { create: { kind: "file" } }, paths: [`${PATH}/b`] });
    await vi.advanceTimersByTimeAsync(200);
    expect(state.busy).toBe(true);
    expect(state.watcher?.pending_events).toEqual([]);

    await vi.advanceTimersByTimeAsync(100);
    expect(state.busy).toBe(false);
    await send({ type: { create: { kind: "file" } }, paths: [`${PATH}/c`] });
    await vi.advanceTimersByTimeAsync(2000);
    expect(state.index.current).toBe("2");
  });

  it("removing the drive stops its watch first, cancels an armed callback and holds the lock", async () => {
    const removing = deferred();
    const { state, send } = await watched([
      call("check_create_new_version", {}, true),
      { cmd: "plugin:fs|unwatch", args: { rid: 1 }, answer: null },
      call("remove_drive", {}, null, { gate: removing.promise }),
    ]);
    await send({ type: { remove: { kind: "file" } }, paths: [`${PATH}/a`] });
    const removal = state.remove_drive();
    expect(state.lock).toBe(true);
    await vi.advanceTimersByTimeAsync(5000);
    removing.resolve();
    await removal;
    expect(state.lock).toBe(false);
  });
});
