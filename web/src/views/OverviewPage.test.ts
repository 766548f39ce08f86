// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/svelte";
import { flushSync } from "svelte";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { APP_STATE_KEY } from "../lib/app_context";
import { DriveDouble, StoreDouble } from "../lib/frame/test_doubles.svelte";
import { hash_location } from "../lib/router/location.svelte";
import { setBridge } from "../lib/shell";
import { FakeBridge, type Expected } from "../lib/shell/fake_bridge";
import OverviewPage from "./OverviewPage.svelte";
import { stub_animations } from "../lib/components/view_test_support";

const NOW = Date.parse("2026-03-10T12:00:00Z");
const MIN = 60_000;

let shell: FakeBridge | null = null;
let store: StoreDouble;

function show(calls: Expected[] = []) {
  shell = new FakeBridge(calls);
  setBridge(shell);
  return render(OverviewPage, { context: new Map([[APP_STATE_KEY, store]]) });
}

function version(id: string, files: number, minutes_ago: number, label = `Version ${id}`) {
  return { id, showLabel: label, numberOfFiles: files, timestamp: new Date(NOW - minutes_ago * MIN) };
}

function card_texts(): string[] {
  return [...document.querySelectorAll("a[href^='#/drive/']")].map((a) =>
    a.textContent!.replace(/\s+/g, " ").trim(),
  );
}

beforeEach(() => {
  stub_animations();
  vi.useFakeTimers({ now: NOW, toFake: ["Date"] });
  store = new StoreDouble();
  location.hash = "#/drive/x";
  hash_location.sync();
});

afterEach(async () => {
  cleanup();
  vi.useRealTimers();
  await waitFor(() => expect(shell!.pending).toEqual([]));
  expect(shell!.failures).toEqual([]);
  setBridge(null);
});

describe("OverviewPage", () => {
  it("shows the empty state and the button when no folder is tracked", () => {
    show();
    expect(screen.getByRole("heading", { name: "No folders are being tracked yet." })).toBeTruthy();
    expect(screen.getByText("Add a folder to Bramblebox by clicking the button below.")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Track a folder" })).toBeTruthy();
    expect(card_texts()).toEqual([]);
  });

  it("lists a card per drive in order, linking by index id, with its age and counts", () => {
    store.drives = [
      new DriveDouble("/home/me/site", {
        id: "aaa1",
        name: "site",
        numberOfVersions: 1,
        currentVersion: version("1", 1, 40, "First version"),
      }),
      new DriveDouble("/home/me/notes", {
        id: "bbb2",
        name: "notes",
        numberOfVersions: 2,
        currentVersion: version("2", 0, 23 * 60 + 40),
      }),
    ];
    show();
    expect(card_texts()).toEqual([
      "site Updated 40 minutes ago First version 1 version 1 file",
      "notes Updated 1 day ago Version 2 2 versions 0 files",
    ]);
    const links = [...document.querySelectorAll("a[href^='#/drive/']")].map((a) => a.getAttribute("href"));
    expect(links).toEqual(["#/drive/aaa1", "#/drive/bbb2"]);
    expect(screen.queryByText("No folders are being tracked yet.")).toBeNull();
  });

  it("shows the loading indicator and no age while a drive opens, then its texts", () => {
    const drive = new DriveDouble("/home/me/site", { id: "aaa1", name: "site" }, true);
    store.drives = [drive];
    show();
    expect(card_texts()).toEqual(["site"]);
    expect(document.querySelector(".loading-indicator img")?.getAttribute("alt")).toBe("Bramblebox");
    drive.index.numberOfVersions = 1;
    drive.index.currentVersion = version("1", 3, 0);
    drive.loading_drive = false;
    flushSync();
    expect(card_texts()).toEqual(["site Updated just now Version 1 1 version 3 files"]);
    expect(document.querySelector(".loading-indicator")).toBeNull();
  });

  it("shows a drive whose opening failed without an age or a current version", () => {
    store.drives = [new DriveDouble("/home/me/gone")];
    show();
    expect(card_texts()).toEqual(["0 versions"]);
  });

  it("tracks the picked folder and shows the overview at once, before the drive has opened", async () => {
    store.on_add = () => new Promise<void>(() => {});
    show([
      {
        cmd: "plugin:dialog|open",
        args: { options: { directory: true, multiple: false } },
        answer: "/home/me/project",
      },
    ]);
    await fireEvent.click(screen.getByRole("button", { name: "Track a folder" }));
    await waitFor(() => expect(location.hash).toBe("#/"));
    expect(store.added).toEqual(["/home/me/project"]);
  });

  it.each([
    ["cancelled", { answer: null }, 0],
    ["failing", { refuse: "no portal" }, 1],
  ])("adds nothing and stays when the dialog is %s", async (_, reply, errors) => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    show([{ cmd: "plugin:dialog|open", ...reply }]);
    await fireEvent.click(screen.getByRole("button", { name: "Track a folder" }));
    await waitFor(() => expect(shell!.pending).toEqual([]));
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(store.added).toEqual([]);
    expect(location.hash).toBe("#/drive/x");
    expect(error).toHaveBeenCalledTimes(errors);
    error.mockRestore();
  });
});
