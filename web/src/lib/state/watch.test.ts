import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { endFakeShell, useFakeShell, type Expected, type FakeBridge } from "../shell/fake_bridge";
import { deliverFromShell } from "../shell/channel";
import {
  DEFAULT_WATCH_DELAY_MS,
  FolderWatcher,
  MAX_BURST_MS,
  OS_WATCH_DEBOUNCE_MS,
  WatchRegistry,
  is_change_report,
  is_strictly_inside,
  type WatchReport,
} from "./watch.svelte";

let fake: FakeBridge | null = null;
let console_error: ReturnType<typeof vi.spyOn>;

function useShell(expected: Expected[]): FakeBridge {
  fake = useFakeShell(expected);
  return fake;
}

beforeEach(() => {
  vi.useFakeTimers();
  console_error = vi.spyOn(console, "error").mockImplementation(() => {});
});

afterEach(() => {
  fake = null;
  expect(endFakeShell()).toEqual([]);
  console_error.mockRestore();
  vi.useRealTimers();
});

const watch = (rid: number): Expected => ({ cmd: "plugin:fs|watch", answer: rid });
const unwatch = (rid: number): Expected => ({ cmd: "plugin:fs|unwatch", args: { rid }, answer: null });
const check = (path: string, answer = true, extra: Partial<Expected> = {}): Expected => ({
  cmd: "check_create_new_version",
  args: { path },
  answer,
  ...extra,
});
const modify = (...paths: string[]): WatchReport => ({ type: { modify: { kind: "data", mode: "content" } }, paths });

/** Plays the shell delivering a report on the latest OS-level watch of `path`. */
function report(shell: FakeBridge, path: string, event: WatchReport): void {
  const calls = shell.posted.filter(
    (c) => c.cmd === "plugin:fs|watch" && (c.args as { paths: string[] }).paths[0] === path,
  );
  const args = calls[calls.length - 1].args as { onEvent: { __channel__: number } };
  deliverFromShell(args.onEvent.__channel__, JSON.stringify(event));
}

const flush = () => vi.advanceTimersByTimeAsync(0);

function deferred(): { promise: Promise<void>; resolve: () => void } {
  let resolve = () => {};
  const promise = new Promise<void>((r) => (resolve = r));
  return { promise, resolve };
}

async function started(registry: WatchRegistry, path: string, callback = vi.fn()) {
  const watcher = new FolderWatcher(path, registry);
  await watcher.start(callback);
  return { watcher, callback };
}

describe("constants and path test", () => {
  it("hold the agreed timings", () => {
    expect([DEFAULT_WATCH_DELAY_MS, MAX_BURST_MS, OS_WATCH_DEBOUNCE_MS]).toEqual([2000, 30000, 200]);
  });

  it.each([
    ["/a/b", "/a", true],
    ["/a/b/c", "/a", true],
    ["/a/bc", "/a/b", false],
    ["/a", "/a", false],
    ["/a", "/a/b", false],
    ["/A/b", "/a", false],
    ["/a/../b", "/a", true],
  ])("is_strictly_inside(%s, %s) is %s", (a, b, inside) => {
    expect(is_strictly_inside(a, b)).toBe(inside);
  });
});

describe("report filter", () => {
  it.each<[string, unknown, string[], boolean]>([
    ["a creation", { create: { kind: "file" } }, ["/a/x"], true],
    ["a removal", { remove: { kind: "folder" } }, ["/a/x"], true],
    ["a rename", { modify: { kind: "rename", mode: "from" } }, ["/a"], true],
    ["the kind any", "any", ["/a/x"], false],
    ["the kind other", "other", ["/a/x"], false],
    ["an access", { access: { kind: "open" } }, ["/a/x"], false],
    ["no type", null, ["/a/x"], false],
    ["no paths", { create: {} }, [], false],
    ["only meta paths", { create: {} }, ["/a/.bramblebox/archive/0a", "/a/b/.bramblebox/index.json"], false],
    ["only paths below a name starting with the meta name", { create: {} }, ["/a/.bramblebox-old/x"], false],
    ["one meta and one ordinary path", { modify: {} }, ["/a/.bramblebox/index.json", "/a/x"], true],
  ])("%s: handled is %s", (_, type, paths, handled) => {
    expect(is_change_report({ type, paths })).toBe(handled);
  });
});

describe("nested folders", () => {
  it("tracking /a/b then /a moves to one watch on /a that serves both drives", async () => {
    const shell = useShell([
      watch(1),
      unwatch(1),
      watch(2),
      check("/a/b", false),
      check("/a", true),
    ]);
    const registry = new WatchRegistry();
    const inner = await started(registry, "/a/b");
    const outer = await started(registry, "/a");
    expect(registry.os_watchers.map((w) => w.path)).toEqual(["/a"]);
    const options = shell.posted.filter((c) => c.cmd === "plugin:fs|watch").map((c) => (c.args as { options: unknown }).options);
    expect(options).toEqual([
      { recursive: true, delayMs: 200 },
      { recursive: true, delayMs: 200 },
    ]);

    report(shell, "/a", modify("/a/.bramblebox/index.json"));
    const change = modify("/a/notes.txt");
    report(shell, "/a", change);
    await flush();
    expect(outer.watcher.pending_events).toEqual([change]);
    expect(inner.watcher.pending_events).toEqual([]);

    await vi.advanceTimersByTimeAsync(DEFAULT_WATCH_DELAY_MS);
    expect(outer.callback.mock.calls).toEqual([[change]]);
    expect(inner.callback.mock.calls).toEqual([[change]]);
    expect(outer.watcher.pending_events).toEqual([]);
    expect(registry.scheduled_watcher_callbacks.size).toBe(0);
  });

  it("tracking /a then /a/b starts no second watch, also when both are added at once", async () => {
    useShell([watch(1)]);
    const registry = new WatchRegistry();
    await started(registry, "/a");
    await started(registry, "/a/b");
    expect(registry.os_watchers.map((w) => w.path)).toEqual(["/a"]);

    useShell([watch(2), unwatch(2), watch(3)]);
    const other = new WatchRegistry();
    await Promise.all([new FolderWatcher("/x/y", other).start(vi.fn()), new FolderWatcher("/x", other).start(vi.fn())]);
    expect(other.os_watchers.map((w) => w.path)).toEqual(["/x"]);
  });

  it("removing the outer drive hands its watch over to the shallowest drive inside", async () => {
    const shell = useShell([
      watch(1),
      watch(2),
      unwatch(2),
      watch(3),
      unwatch(1),
      unwatch(3),
      watch(4),
      watch(5),
    ]);
    const registry = new WatchRegistry();
    const b = await started(registry, "/a/b");
    const deep = await started(registry, "/a/c/d");
    const c = await started(registry, "/a/c");
    expect(registry.os_watchers.map((w) => w.path)).toEqual(["/a/b", "/a/c"]);
    const a = await started(registry, "/a");
    expect(registry.os_watchers.map((w) => w.path)).toEqual(["/a"]);

    await a.watcher.stop();
    expect(a.watcher.active).toBe(false);
    expect(registry.os_watchers.map((w) => w.path)).toEqual(["/a", "/a/b"]);

    // A report inside /a/b reaches its watcher through both watches; /a/c stays served by /a.
    fake!.expectMore(check("/a/b"), check("/a/b"), check("/a/c/d"), check("/a/c"));
    report(shell, "/a/b", modify("/a/b/x"));
    report(shell, "/a", modify("/a/b/x"));
    await flush();
    await vi.advanceTimersByTimeAsync(DEFAULT_WATCH_DELAY_MS);
    expect(b.callback).toHaveBeenCalledTimes(1);
    expect(c.callback).toHaveBeenCalledTimes(1);
    expect(deep.callback).toHaveBeenCalledTimes(1);

    // Removing the only drive below a watch stops that watch; the last drive's removal stops /a.
    fake!.expectMore(unwatch(5), unwatch(4));
    await b.watcher.stop();
    expect(registry.os_watchers.map((w) => w.path)).toEqual(["/a"]);
    await deep.watcher.stop();
    await c.watcher.stop();
    expect(registry.os_watchers).toEqual([]);
  });
  it("a refused hand-over does not fail the removal, and the kept outer watch goes on serving the drive inside", async () => {
    useShell([watch(1), { cmd: "plugin:fs|watch", refuse: "Too many watches" }]);
    const registry = new WatchRegistry();
    const a = await started(registry, "/a");
    await started(registry, "/a/b");
    await expect(a.watcher.stop()).resolves.toBeUndefined();
    expect(console_error).toHaveBeenCalledTimes(1);
    expect(registry.os_watchers.map((w) => w.path)).toEqual(["/a"]);
  });
});

describe("bursts", () => {
  it("a single report leads to one callback after the quiet time, a stream to one after its last report", async () => {
    const reports = Array.from({ length: 8 }, (_, i) => modify(`/d/f${i}`));
    const shell = useShell([watch(1), ...reports.map(() => check("/d"))]);
    const registry = new WatchRegistry();
    const { watcher, callback } = await started(registry, "/d");

    report(shell, "/d", reports[0]);
    await vi.advanceTimersByTimeAsync(DEFAULT_WATCH_DELAY_MS - 1);
    expect(callback).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(callback.mock.calls).toEqual([[reports[0]]]);

    for (const r of reports.slice(1)) {
      report(shell, "/d", r);
      await vi.advanceTimersByTimeAsync(1500);
    }
    expect(callback).toHaveBeenCalledTimes(1);
    expect(watcher.pending_events).toHaveLength(7);
    await vi.advanceTimersByTimeAsync(500);
    expect(callback).toHaveBeenCalledTimes(2);
    expect(callback.mock.calls[1]).toEqual([reports[7]]);
    expect(watcher.pending_events).toEqual([]);
  });

  it("a steady stream longer than the burst limit still calls back every MAX_BURST_MS", async () => {
    const count = 46;
    const shell = useShell([watch(1), ...Array.from({ length: count }, () => check("/d"))]);
    const registry = new WatchRegistry();
    const { callback } = await started(registry, "/d");
    const times: number[] = [];
    callback.mockImplementation(() => void times.push(Date.now()));
    const start = Date.now();
    for (let i = 0; i < count; i++) {
      if (i > 0) await vi.advanceTimersByTimeAsync(1000);
      report(shell, "/d", modify(`/d/f${i}`));
      await flush();
    }
    await vi.advanceTimersByTimeAsync(10_000);
    expect(times.map((t) => t - start)).toEqual([MAX_BURST_MS, 45_000 + DEFAULT_WATCH_DELAY_MS]);
  });

  it("a report whose check is still running is not lost and the burst calls back once", async () => {
    const slow = deferred();
    const first = modify("/d/a");
    const second = modify("/d/b");
    const shell = useShell([watch(1), check("/d", true, { gate: slow.promise }), check("/d", true)]);
    const registry = new WatchRegistry();
    const { watcher, callback } = await started(registry, "/d");

    report(shell, "/d", first);
    await vi.advanceTimersByTimeAsync(100);
    report(shell, "/d", second);
    await vi.advanceTimersByTimeAsync(3000);
    expect(callback).not.toHaveBeenCalled();
    slow.resolve();
    await vi.advanceTimersByTimeAsync(DEFAULT_WATCH_DELAY_MS);
    expect(callback.mock.calls).toEqual([[second]]);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(callback).toHaveBeenCalledTimes(1);
    expect(watcher.pending_events).toEqual([]);
  });

  it("reports that come while the callback runs are kept and lead to the next callback", async () => {
    const running = deferred();
    const first = modify("/d/a");
    const during = modify("/d/b");
    const shell = useShell([watch(1), check("/d"), check("/d")]);
    const registry = new WatchRegistry();
    const { watcher, callback } = await started(registry, "/d");
    callback.mockImplementationOnce(() => running.promise);

    report(shell, "/d", first);
    await vi.advanceTimersByTimeAsync(DEFAULT_WATCH_DELAY_MS);
    expect(callback).toHaveBeenCalledTimes(1);
    report(shell, "/d", during);
    await vi.advanceTimersByTimeAsync(5000);
    expect(callback).toHaveBeenCalledTimes(1);
    expect(watcher.pending_events).toEqual([first, during]);

    running.resolve();
    await flush();
    expect(watcher.pending_events).toEqual([during]);
    await vi.advanceTimersByTimeAsync(DEFAULT_WATCH_DELAY_MS);
    expect(callback.mock.calls).toEqual([[first], [during]]);
    expect(watcher.pending_events).toEqual([]);
    expect(registry.scheduled_watcher_callbacks.size).toBe(0);
  });

  it("a failed check or callback still ends the burst as usual", async () => {
    const moved: WatchReport = { type: { modify: { kind: "rename", mode: "from" } }, paths: ["/d"] };
    const shell = useShell([watch(1), check("/d", false, { refuse: "Drive path does not exist" })]);
    const registry = new WatchRegistry();
    const { watcher, callback } = await started(registry, "/d");
    callback.mockRejectedValueOnce("Failed to write drive index");

    report(shell, "/d", moved);
    await vi.advanceTimersByTimeAsync(DEFAULT_WATCH_DELAY_MS);
    expect(callback.mock.calls).toEqual([[moved]]);
    expect(watcher.pending_events).toEqual([]);
    expect(registry.scheduled_watcher_callbacks.size).toBe(0);
    expect(console_error).toHaveBeenCalledTimes(2);
  });
});

describe("watcher lifecycle", () => {
  it("a paused watcher is handed no reports, but a timer armed before the pause fires", async () => {
    const shell = useShell([watch(1), check("/d")]);
    const registry = new WatchRegistry();
    const { watcher, callback } = await started(registry, "/d");
    report(shell, "/d", modify("/d/a"));
    await flush();
    watcher.pause();
    report(shell, "/d", modify("/d/b"));
    await vi.advanceTimersByTimeAsync(DEFAULT_WATCH_DELAY_MS);
    expect(callback).toHaveBeenCalledTimes(1);
    watcher.resume();
    fake!.expectMore(check("/d"));
    report(shell, "/d", modify("/d/c"));
    await flush();
    expect(fake!.pending).toEqual([]);
  });

  it("stopping a watcher cancels its armed timer and ends its reports", async () => {
    const shell = useShell([watch(1), check("/d"), unwatch(1)]);
    const registry = new WatchRegistry();
    const { watcher, callback } = await started(registry, "/d");
    report(shell, "/d", modify("/d/a"));
    await vi.advanceTimersByTimeAsync(1000);
    await watcher.stop();
    report(shell, "/d", modify("/d/b"));
    await vi.advanceTimersByTimeAsync(10_000);
    expect(callback).not.toHaveBeenCalled();
    expect(registry.watchers).toEqual([]);
    expect(registry.scheduled_watcher_callbacks.size).toBe(0);
  });

  it("a refused watch fails the start and leaves the watcher registered; an empty path does nothing", async () => {
    useShell([{ cmd: "plugin:fs|watch", refuse: "Path not allowed" }]);
    const registry = new WatchRegistry();
    const watcher = new FolderWatcher("/d", registry);
    await expect(watcher.start(vi.fn())).rejects.toBe("Path not allowed");
    expect(registry.watchers).toEqual([watcher]);
    expect(registry.os_watchers).toEqual([]);

    const empty = new FolderWatcher("", registry);
    empty.active = false;
    await empty.start(vi.fn());
    expect(empty.active).toBe(false);
    expect(registry.watchers).toEqual([watcher]);
  });
});
