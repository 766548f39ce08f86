// @vitest-environment jsdom
import { fireEvent, render, screen, within } from "@testing-library/svelte";
import { tick } from "svelte";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  DRIVE_ID,
  DRIVE_PATH,
  drive_record,
  make_store,
  open_drive,
  version_record,
} from "../lib/components/drive_fixtures";
import {
  end_view_test,
  finish_held_animations,
  held_durations,
  page_confirm,
  start_view_test,
  stub_animations,
} from "../lib/components/view_test_support";
import { endFakeShell, useFakeShell, type FakeBridge } from "../lib/shell/fake_bridge";
import { FolderWatcher, WatchRegistry } from "../lib/state/watch.svelte";
import type { DriveState, VersionRecord } from "../lib/state/drive.svelte";
import DrivePage from "./DrivePage.svelte";

// Local times, so the cases hold in every time zone.
const NOW = new Date(2024, 11, 15, 12, 0, 0);
const HOUR = 3_600_000;

let fake: FakeBridge;

beforeEach(() => {
  start_view_test(NOW);
  fake = useFakeShell([]);
  globalThis.location.hash = `#/drive/${DRIVE_ID}`;
});

afterEach(() => {
  expect(endFakeShell()).toEqual([]);
  end_view_test();
});

function hours_ago(hours: number): Date {
  return new Date(NOW.getTime() - hours * HOUR);
}

/**
 * Opens the page on `drive` (none: no tracked drive has the id). The page asks
 * the drive for a version at mount; the drive layer answers the same current.
 */
function open_page(drive: DriveState | null, versions: VersionRecord[] = [], id = DRIVE_ID) {
  const app_state = make_store(drive ? [drive] : []);
  if (drive) {
    fake.expectMore({
      cmd: "create_new_version",
      args: { path: DRIVE_PATH, author: "me" },
      answer: drive_record(drive.index.current, versions),
    });
  }
  const result = render(DrivePage, { props: { params: { path: id } }, context: new Map([["app_state", app_state]]) });
  return { ...result, app_state };
}

function shown_titles(container: HTMLElement): string[] {
  return [...container.querySelectorAll(".version")].map(
    (card) => within(card as HTMLElement).getByRole("button", { name: "Edit version name" }).textContent!.trim(),
  );
}

describe("versions shown", () => {
  it("hides what retention deletes, keeps kept and current versions, and counts all versions", () => {
    const versions = [
      version_record("4", { timestamp: hours_ago(1) }),
      version_record("3", { timestamp: hours_ago(25) }),
      version_record("2", { timestamp: hours_ago(25), keep: true }),
      version_record("1", { timestamp: hours_ago(400), files: 2 }),
    ];
    const { container } = open_page(open_drive("1", versions), versions);
    expect(shown_titles(container)).toEqual(["Auto-version 4", "Auto-version 2", "Auto-version 1"]);
    const badges = [...container.querySelectorAll(".badge")].map((badge) => badge.textContent!.trim());
    expect(badges).toEqual(["Version 1", "4 versions", "2 files"]);
  });

  it("groups by local day under Today, Yesterday and the short date", async () => {
    const versions = [
      version_record("4", { timestamp: new Date(2024, 11, 15, 0, 1) }),
      version_record("3", { timestamp: new Date(2024, 11, 14, 23, 59) }),
      version_record("2", { timestamp: new Date(2024, 11, 10, 18, 0) }),
      version_record("1", { timestamp: new Date(2024, 11, 10, 9, 0) }),
    ];
    const { container, app_state } = open_page(open_drive("4", versions), versions);
    app_state.settings.keep_hours = "720";
    await tick();
    const headings = [...container.querySelectorAll("section h3")].map((h) => h.textContent!.trim());
    expect(headings).toEqual(["Today", "Yesterday", new Date(2024, 11, 10).toLocaleDateString()]);
    const sizes = [...container.querySelectorAll("section")].map((section) => section.querySelectorAll(".version").length);
    expect(sizes).toEqual([1, 1, 2]);
  });

  it("hands changes_detected to every card while the watcher holds pending events", async () => {
    const versions = [version_record("2"), version_record("1", { timestamp: hours_ago(1) })];
    const drive = open_drive("2", versions);
    const watcher = new FolderWatcher(DRIVE_PATH, new WatchRegistry());
    drive.watcher = watcher;
    const { container } = open_page(drive, versions);
    expect(container.querySelectorAll(".version .loading-indicator")).toHaveLength(0);
    watcher.pending_events = [{ type: { modify: { kind: "data" } }, paths: [`${DRIVE_PATH}/a.txt`] }];
    await tick();
    const cards = [...container.querySelectorAll(".version")] as HTMLElement[];
    expect(cards.map((card) => card.querySelectorAll(".loading-indicator").length)).toEqual([1, 0]);
    expect(within(cards[1]).queryByRole("button", { name: "Switch to this version" })).toBeNull();
    await vi.waitFor(() => expect(fake.pending).toEqual([]));
  });
});

describe("loading", () => {
  it("shows the indicator while the drive loads, and the versions only after it has left", async () => {
    stub_animations({ hold: true });
    const versions = [version_record("1")];
    const drive = open_drive("1", versions);
    drive.loading_drive = true;
    const { container } = open_page(drive, versions);
    expect(container.querySelector(".loading-indicator")).not.toBeNull();
    expect(container.querySelectorAll(".badge")).toHaveLength(0);

    drive.loading_drive = false;
    await tick();
    expect(held_durations().length).toBeGreaterThan(0);
    expect(container.querySelectorAll(".version")).toHaveLength(0);
    await finish_held_animations();
    await tick();
    expect(shown_titles(container)).toEqual(["Auto-version 1"]);
    expect(container.querySelector(".loading-indicator")).toBeNull();
  });

  it("shows the indicator, an empty name and idle buttons for an id no drive has", () => {
    const { container } = open_page(null, [], "other");
    expect(container.querySelector(".loading-indicator")).not.toBeNull();
    expect(container.querySelector("h1")!.textContent).toBe("");
    expect((screen.getByRole("button", { name: "Open" }) as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByRole("button", { name: "Remove project" }) as HTMLButtonElement).disabled).toBe(true);
  });
});

describe("warnings", () => {
  it("shows only the header and the warning panel for a moved folder", () => {
    const versions = [version_record("1")];
    const drive = open_drive("1", versions);
    drive.set_warning("folder_moved");
    drive.index.warnings = [...drive.index.warnings, "odd_code"];
    const { container } = open_page(drive, versions);
    expect(screen.getByText("Trouble in the jungle")).toBeTruthy();
    expect(screen.getByText(/The folder has been moved and Bramblebox can no longer access it/)).toBeTruthy();
    expect(screen.getByText("odd_code")).toBeTruthy();
    expect(container.querySelectorAll(".version")).toHaveLength(0);
    expect(screen.queryAllByRole("button")).toHaveLength(0);
    expect(screen.getByRole("link", { name: "Back to overview" }).getAttribute("href")).toBe("#/");
  });
});

describe("Remove project", () => {
  const QUESTION =
    "Are you sure you want to remove this project? Your current files will be kept, but all other versions will be removed.";

  it("does nothing when the user says no", async () => {
    page_confirm.answer = false;
    const versions = [version_record("1")];
    const { app_state } = open_page(open_drive("1", versions), versions);
    await fireEvent.click(screen.getByRole("button", { name: "Remove project" }));
    await vi.waitFor(() =>
      expect(page_confirm.mock).toHaveBeenCalledWith(QUESTION, { title: "Remove from Bramblebox?", kind: "warning" }),
    );
    await tick();
    expect(app_state.drives).toHaveLength(1);
    expect(globalThis.location.hash).toBe(`#/drive/${DRIVE_ID}`);
  });

  it("removes the drive and goes to the overview without waiting for the removal", async () => {
    const versions = [version_record("1")];
    const { app_state } = open_page(open_drive("1", versions), versions);
    // The drive layer never answers: the page must not wait for it.
    fake.expectMore({ cmd: "remove_drive", args: { path: DRIVE_PATH }, gate: new Promise(() => {}) });
    await fireEvent.click(screen.getByRole("button", { name: "Remove project" }));
    await vi.waitFor(() => expect(globalThis.location.hash).toBe("#/"));
    expect(app_state.drives).toEqual([]);
    await vi.waitFor(() => expect(fake.pending).toEqual([]));
  });
});
