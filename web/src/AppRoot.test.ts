// @vitest-environment jsdom
import { cleanup, render, waitFor } from "@testing-library/svelte";
import { flushSync } from "svelte";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import AppRoot from "./AppRoot.svelte";
import { emit, StoreDouble } from "./lib/frame/test_doubles.svelte";
import { hash_location } from "./lib/router/location.svelte";
import { setBridge, WINDOW_EVENTS } from "./lib/shell";
import { FakeBridge, type Expected } from "./lib/shell/fake_bridge";
import { stub_animations } from "./lib/components/view_test_support";

const DRAG = [WINDOW_EVENTS.drag_enter, WINDOW_EVENTS.drag_over, WINDOW_EVENTS.drag_drop, WINDOW_EVENTS.drag_leave];
const FOLDER = { isFile: false, isDirectory: true, isSymlink: false, size: 0, mtime: 0 };

let shell: FakeBridge;
let store: StoreDouble;

const listen = (event: string, id: number): Expected => ({ cmd: "plugin:event|listen", args: undefined, answer: id });
const unlisten = (event: string, id: number): Expected => ({
  cmd: "plugin:event|unlisten",
  args: { event, eventId: id },
  answer: null,
});

async function mount_root(calls: Expected[], settled: number) {
  shell = new FakeBridge(calls);
  setBridge(shell);
  const view = render(AppRoot, { props: { app_state: store as never } });
  await waitFor(() => expect(shell.posted.length).toBe(settled));
  await new Promise((resolve) => setTimeout(resolve));
  return view;
}

function go(hash: string) {
  location.hash = hash;
  hash_location.sync();
}

beforeEach(() => {
  stub_animations();
  store = new StoreDouble();
});

afterEach(async () => {
  cleanup();
  await waitFor(() => expect(shell.pending).toEqual([]));
  expect(shell.failures).toEqual([]);
  setBridge(null);
});

describe("AppRoot", () => {
  it("sets data-theme from current_theme and follows it at once", async () => {
    go("#/public/terms");
    const { container } = await mount_root(
      [listen(WINDOW_EVENTS.close_requested, 7), unlisten(WINDOW_EVENTS.close_requested, 7)],
      1,
    );
    const root = () => container.querySelector(".app-root")!;
    expect(root().getAttribute("data-theme")).toBe("bb-light");
    store.settings.current_theme = "dark";
    flushSync();
    expect(root().getAttribute("data-theme")).toBe("bb-dark");
    store.settings.current_theme = "something else";
    flushSync();
    expect(root().getAttribute("data-theme")).toBe("bb-light");
  });

  it("hides window main when the user asks to close it", async () => {
    go("#/public/terms");
    await mount_root(
      [
        listen(WINDOW_EVENTS.close_requested, 7),
        { cmd: "plugin:window|hide", args: { label: "main" }, answer: null },
        unlisten(WINDOW_EVENTS.close_requested, 7),
      ],
      1,
    );
    emit(shell, WINDOW_EVENTS.close_requested, null);
    await waitFor(() => expect(shell.posted.length).toBe(2));
  });

  it("after the secondary layout has been opened and left, a dropped folder is added once", async () => {
    go("#/");
    const first = DRAG.map((event, n) => listen(event, 10 + n));
    const second = DRAG.map((event, n) => listen(event, 20 + n));
    await mount_root(
      [
        ...first,
        listen(WINDOW_EVENTS.close_requested, 7),
        ...DRAG.map((event, n) => unlisten(event, 10 + n)),
        ...second,
        { cmd: "plugin:fs|lstat", args: { path: "/home/me/p" }, answer: FOLDER },
        ...DRAG.map((event, n) => unlisten(event, 20 + n)),
        unlisten(WINDOW_EVENTS.close_requested, 7),
      ],
      5,
    );
    // The terms page stands for any view of the secondary layout: it calls nothing itself.
    location.hash = "#/public/terms";
    await waitFor(() => expect(shell.posted.length).toBe(9));
    location.hash = "#/drive/x";
    await waitFor(() => expect(shell.posted.length).toBe(13));
    await new Promise((resolve) => setTimeout(resolve));
    // Only the live layout's subscription gets the drop.
    const live = shell.posted.slice(9).find((c) => (c.args as { event: string }).event === WINDOW_EVENTS.drag_drop)!;
    const channel = (live.args as { handler: { __channel__: number } }).handler.__channel__;
    const { deliverFromShell } = await import("./lib/shell/channel");
    deliverFromShell(channel, JSON.stringify({ event: WINDOW_EVENTS.drag_drop, id: 22, payload: { paths: ["/home/me/p"] } }));
    await waitFor(() => expect(location.hash).toBe("#/"));
    expect(store.added).toEqual(["/home/me/p"]);
  });
});
