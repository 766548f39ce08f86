// @vitest-environment jsdom
import { cleanup, render, screen, waitFor } from "@testing-library/svelte";
import { flushSync } from "svelte";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { APP_STATE_KEY } from "../app_context";
import { hash_location } from "../router/location.svelte";
import { setBridge, WINDOW_EVENTS } from "../shell";
import { FakeBridge, type Expected } from "../shell/fake_bridge";
import MainShell from "./MainShell.svelte";
import { emit, listens, StoreDouble, unlistens } from "./test_doubles.svelte";
import { stub_animations } from "../components/view_test_support";

const DRAG = [WINDOW_EVENTS.drag_enter, WINDOW_EVENTS.drag_over, WINDOW_EVENTS.drag_drop, WINDOW_EVENTS.drag_leave];
const FOLDER = { isFile: false, isDirectory: true, isSymlink: false, size: 0, mtime: 0 };
const FILE = { ...FOLDER, isFile: true, isDirectory: false, size: 3 };
const LINK = { ...FOLDER, isDirectory: false, isSymlink: true };

let shell: FakeBridge;
let store: StoreDouble;

async function mount_shell(calls: Expected[]) {
  // Every layout ends by removing its four subscriptions.
  shell = new FakeBridge([...listens(...DRAG), ...calls, ...unlistens(...DRAG)]);
  setBridge(shell);
  const view = render(MainShell, { context: new Map([[APP_STATE_KEY, store]]) });
  await waitFor(() => expect(shell.posted.length).toBe(DRAG.length));
  // Let the subscriptions' answers arrive before the test sends events.
  await new Promise((resolve) => setTimeout(resolve));
  return view;
}

function drop(paths: string[]) {
  emit(shell, WINDOW_EVENTS.drag_drop, { paths, position: { x: 10, y: 10 } });
}

const banner = () => screen.queryByText("Release the otter");

beforeEach(() => {
  stub_animations();
  store = new StoreDouble();
  location.hash = "#/nowhere";
  hash_location.sync();
});

afterEach(async () => {
  cleanup();
  await waitFor(() => expect(shell.pending).toEqual([]));
  expect(shell.failures).toEqual([]);
  setBridge(null);
});

describe("MainShell", () => {
  it("shows the banner while items are dragged over and hides it on leave and on enter", async () => {
    await mount_shell([]);
    expect(banner()).toBeNull();
    emit(shell, WINDOW_EVENTS.drag_over, { position: { x: 1, y: 1 } });
    flushSync();
    expect(banner()).not.toBeNull();
    emit(shell, WINDOW_EVENTS.drag_leave, null);
    await waitFor(() => expect(banner()).toBeNull());
    emit(shell, WINDOW_EVENTS.drag_over, { position: { x: 1, y: 1 } });
    flushSync();
    emit(shell, WINDOW_EVENTS.drag_enter, { position: { x: 1, y: 1 } });
    await waitFor(() => expect(banner()).toBeNull());
  });

  it("tracks a dropped folder and shows the overview only once it has been added", async () => {
    let finish!: () => void;
    store.on_add = () => new Promise<void>((resolve) => (finish = resolve));
    await mount_shell([{ cmd: "plugin:fs|lstat", args: { path: "/home/me/project" }, answer: FOLDER }]);
    emit(shell, WINDOW_EVENTS.drag_over, { position: { x: 1, y: 1 } });
    drop(["/home/me/project"]);
    await waitFor(() => expect(store.added).toEqual(["/home/me/project"]));
    expect(banner()).toBeNull();
    expect(location.hash).toBe("#/nowhere");
    finish();
    await waitFor(() => expect(location.hash).toBe("#/"));
  });

  it("uses only the first of several dropped items", async () => {
    await mount_shell([{ cmd: "plugin:fs|lstat", args: { path: "/home/me/a" }, answer: FOLDER }]);
    drop(["/home/me/a", "/home/me/b"]);
    await waitFor(() => expect(location.hash).toBe("#/"));
    expect(store.added).toEqual(["/home/me/a"]);
  });

  it.each([
    ["a file", { answer: FILE }],
    ["a link to a folder", { answer: LINK }],
    ["an item whose status cannot be read", { refuse: "No such file or directory" }],
  ])("adds nothing and stays on the view for %s", async (_, reply) => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    await mount_shell([{ cmd: "plugin:fs|lstat", args: { path: "/home/me/x" }, ...reply }]);
    drop(["/home/me/x"]);
    await waitFor(() => expect(shell.pending.length).toBe(DRAG.length));
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(store.added).toEqual([]);
    expect(location.hash).toBe("#/nowhere");
    expect(error).toHaveBeenCalledTimes("refuse" in reply ? 1 : 0);
    error.mockRestore();
  });

  it("removes its subscriptions when it is destroyed", async () => {
    const view = await mount_shell([]);
    view.unmount();
    await waitFor(() => expect(shell.pending).toEqual([]));
    emit(shell, WINDOW_EVENTS.drag_over, { position: { x: 1, y: 1 } });
    expect(banner()).toBeNull();
  });
});
