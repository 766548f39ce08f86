// @vitest-environment jsdom
import { fireEvent, render, screen, within } from "@testing-library/svelte";
import { tick } from "svelte";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { endFakeShell, useFakeShell, type FakeBridge } from "../shell/fake_bridge";
import { IndexState, VersionState, type DriveState, type VersionRecord } from "../state/drive.svelte";
import { HELP_MESSAGES } from "../state/store.svelte";
import { DRIVE_PATH, drive_record, make_store, open_drive, version_record } from "./drive_fixtures";
import VersionCard from "./VersionCard.svelte";
import { end_view_test, page_confirm, start_view_test } from "./view_test_support";

const NOW = new Date(2024, 11, 15, 12, 0, 0);

let fake: FakeBridge;

beforeEach(() => {
  start_view_test(NOW);
  fake = useFakeShell([]);
});

afterEach(() => {
  expect(endFakeShell()).toEqual([]);
  end_view_test();
});

function ago(seconds: number): Date {
  return new Date(NOW.getTime() - seconds * 1000);
}

const THREE = [1, 2, 3].map((n) => version_record(String(n)));

/** A drive whose current version is 3. */
function make_drive(versions: VersionRecord[] = THREE): DriveState {
  return open_drive("3", versions);
}

function show(drive: DriveState, id: string, changes_detected = false) {
  const app_state = make_store([drive]);
  const version = drive.index.versions.get(id)!;
  const result = render(VersionCard, {
    props: { drive, version, changes_detected },
    context: new Map([["app_state", app_state]]),
  });
  return { ...result, app_state, card: result.container.querySelector(".version") as HTMLElement };
}

function buttons(card: HTMLElement): string[] {
  return within(card)
    .queryAllByRole("button")
    .map((button) => button.getAttribute("aria-label") ?? button.textContent!.trim());
}

function indicators(card: HTMLElement): number {
  return card.querySelectorAll(".loading-indicator").length;
}

describe("what the card shows", () => {
  it.each([
    { case: "unnamed", label: null, files: 3, seconds: 20, title: "Auto-version 2", line: "3 files - just now" },
    { case: "empty label", label: "", files: 1, seconds: 45, title: "Auto-version 2", line: "1 file - 1 minute ago" },
    { case: "named", label: "Signed contract", files: 0, seconds: 7200, title: "Signed contract", line: "0 files - 2 hours ago" },
  ])("$case: $title, $line", ({ label, files, seconds, title, line }) => {
    const drive = make_drive([version_record("2", { label, files, timestamp: ago(seconds) }), version_record("3")]);
    const { card } = show(drive, "2");
    expect(within(card).getByRole("button", { name: "Edit version name" }).textContent!.trim()).toBe(title);
    expect(card.textContent).toContain(line);
  });

  it("computes the age again for a new version object, not as time passes", async () => {
    const record = version_record("2", { timestamp: ago(20) });
    const drive = make_drive([record, version_record("3")]);
    const { card, rerender } = show(drive, "2");
    expect(card.textContent).toContain("just now");
    vi.setSystemTime(new Date(NOW.getTime() + 10 * 60_000));
    await tick();
    expect(card.textContent).toContain("just now");
    await rerender({ version: new VersionState(record) });
    expect(card.textContent).toContain("10 minutes ago");
  });

  it("carries the state classes of the version and the drive", async () => {
    const versions = [version_record("2", { keep: true }), version_record("3")];
    const drive = make_drive(versions);
    const { card } = show(drive, "2");
    const state_classes = () =>
      [...card.classList].filter((c) => ["version", "current", "keeper", "switching", "any-switching"].includes(c)).sort();
    expect(state_classes()).toEqual(["keeper", "version"]);
    drive.loading_version = "2";
    await tick();
    expect(state_classes()).toEqual(["any-switching", "keeper", "switching", "version"]);
    drive.index = new IndexState(drive_record("2", versions).index);
    drive.loading_version = false;
    await tick();
    expect(state_classes()).toEqual(["current", "keeper", "version"]);
  });

  it("offers Switch, Preview, Share and Remove on another version, Current version and Share on the current one", () => {
    const drive = make_drive();
    expect(buttons(show(drive, "2").card)).toEqual([
      "Edit version name",
      "Keep this version",
      "Switch to this version",
      "Preview this version",
      "Share this version",
      "Remove version",
    ]);
    const current = show(drive, "3").card;
    expect(buttons(current)).toEqual(["Edit version name", "Keep this version", "Open", "Share this version"]);
    expect(within(current).getByRole("button", { name: "Open" }).textContent).toContain("Current version");
  });

  it("marks a kept version with the filled bookmark instead of the Save button", () => {
    const { card } = show(make_drive([version_record("2", { keep: true }), version_record("3")]), "2");
    expect(card.querySelector(".icon-bookmark-filled")).not.toBeNull();
    expect(within(card).queryByRole("button", { name: "Keep this version" })).toBeNull();
  });
});

describe("while the drive is busy or changes are detected", () => {
  it("shows no footer buttons while a version is being switched to; only its card shows the indicator", async () => {
    const drive = make_drive();
    const cards = ["1", "2", "3"].map((id) => show(drive, id).card);
    let answer!: (value: unknown) => void;
    fake.expectMore({
      cmd: "switch_version",
      args: { path: DRIVE_PATH, version: "1", author: "me" },
      answer: drive_record("1", THREE),
      gate: new Promise((resolve) => (answer = resolve)),
    });
    await fireEvent.click(within(cards[0]).getByRole("button", { name: "Switch to this version" }));
    for (const card of cards) expect(buttons(card)).toEqual(["Edit version name", "Keep this version"]);
    expect(cards.map(indicators)).toEqual([1, 0, 0]);
    answer(null);
    await vi.waitFor(() => expect(fake.pending).toEqual([]));
  });

  it("keeps Remove on other cards and shows the indicator on the current card while changes are detected", () => {
    const drive = make_drive();
    const other = show(drive, "2", true).card;
    const current = show(drive, "3", true).card;
    expect(buttons(other)).toEqual(["Edit version name", "Keep this version", "Remove version"]);
    expect(buttons(current)).toEqual(["Edit version name", "Keep this version"]);
    expect([indicators(other), indicators(current)]).toEqual([0, 1]);
  });
});

describe("actions", () => {
  it("switches to the version with the user's author", async () => {
    fake.expectMore({
      cmd: "switch_version",
      args: { path: DRIVE_PATH, version: "2", author: "me" },
      answer: drive_record("2", THREE),
    });
    const drive = make_drive();
    const { card } = show(drive, "2");
    await fireEvent.click(within(card).getByRole("button", { name: "Switch to this version" }));
    await vi.waitFor(() => expect(drive.index.current).toBe("2"));
  });

  it("shares the version through the drive's export, which asks where to save it", async () => {
    fake.expectMore({ cmd: "plugin:dialog|save", answer: null });
    const { card } = show(make_drive(), "2");
    await fireEvent.click(within(card).getByRole("button", { name: "Share this version" }));
    await vi.waitFor(() => expect(fake.pending).toEqual([]));
  });

  it("opens the drive folder itself from the current card", async () => {
    fake.expectMore({ cmd: "plugin:shell|open", args: { path: DRIVE_PATH } });
    const { card } = show(make_drive(), "3");
    await fireEvent.click(within(card).getByRole("button", { name: "Open" }));
    await vi.waitFor(() => expect(fake.pending).toEqual([]));
  });

  it("previews after the one-time tip, shows the indicator while the copy is made, then opens it", async () => {
    const preview = "/home/me/.bramblebox/previews/k/preview";
    let made!: (value: unknown) => void;
    fake.expectMore(
      {
        cmd: "plugin:dialog|message",
        args: { message: HELP_MESSAGES.preview, title: "Bramblebox Power Tip", kind: "info" },
      },
      { cmd: "plugin:path|resolve_directory", answer: "/home/me/.config/bramblebox" },
      { cmd: "plugin:fs|write_text_file" },
      {
        cmd: "create_preview",
        args: { path: DRIVE_PATH, version: "2" },
        answer: preview,
        gate: new Promise((resolve) => (made = resolve)),
      },
      { cmd: "plugin:shell|open", args: { path: preview } },
    );
    const { card, app_state } = show(make_drive(), "2");
    await fireEvent.click(within(card).getByRole("button", { name: "Preview this version" }));
    await vi.waitFor(() => expect(indicators(card)).toBe(1));
    expect(app_state.settings.seen_help_messages).toEqual(["preview"]);
    expect(within(card).queryByRole("button", { name: "Preview this version" })).toBeNull();
    made(null);
    await vi.waitFor(() => expect(fake.pending).toEqual([]));
    expect(within(card).getByRole("button", { name: "Preview this version" })).toBeTruthy();
  });

  it("shows Preview again and opens nothing when the preview copy fails", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    fake.expectMore({ cmd: "create_preview", refuse: "Failed to create preview" });
    const { card, app_state } = show(make_drive(), "2");
    app_state.settings.seen_help_messages = ["preview"];
    await fireEvent.click(within(card).getByRole("button", { name: "Preview this version" }));
    await vi.waitFor(() => expect(error).toHaveBeenCalledWith("Failed to create preview"));
    expect(within(card).getByRole("button", { name: "Preview this version" })).toBeTruthy();
    error.mockRestore();
  });

  it.each([
    { from: "card button", agreed: true, title: "Remove version Version 2?" },
    { from: "card button", agreed: false, title: "Remove version Version 2?" },
    { from: "menu", agreed: true, title: "Remove version 2?" },
    { from: "menu", agreed: false, title: "Remove version 2?" },
  ])("removes from the $from only on yes (yes: $agreed)", async ({ from, agreed, title }) => {
    page_confirm.answer = agreed;
    if (agreed) {
      fake.expectMore({
        cmd: "remove_version",
        args: { path: DRIVE_PATH, version: "2" },
        answer: drive_record("3", [THREE[0], THREE[2]]),
      });
    }
    const drive = make_drive();
    const { card } = show(drive, "2");
    if (from === "menu") {
      await fireEvent.contextMenu(card);
      await fireEvent.click(screen.getByRole("menuitem", { name: "Remove version" }));
    } else {
      await fireEvent.click(within(card).getByRole("button", { name: "Remove version" }));
    }
    await vi.waitFor(() => expect(page_confirm.mock).toHaveBeenCalledTimes(1));
    expect(page_confirm.mock).toHaveBeenCalledWith("Are you sure you want to remove this version?", {
      title,
      kind: "warning",
    });
    await vi.waitFor(() => expect(drive.index.versions.has("2")).toBe(!agreed));
  });
});

describe("context menu", () => {
  it("opens on right click, closes on any click or a second right click, and is absent on the current card", async () => {
    const drive = make_drive();
    const other = show(drive, "2").card;
    await fireEvent.contextMenu(other);
    expect(screen.getAllByRole("menuitem")).toHaveLength(1);
    await fireEvent.click(document.body);
    expect(screen.queryByRole("menuitem")).toBeNull();
    await fireEvent.contextMenu(other);
    await fireEvent.contextMenu(other);
    expect(screen.queryByRole("menuitem")).toBeNull();

    const current = show(drive, "3").card;
    await fireEvent.contextMenu(current);
    expect(screen.queryByRole("menuitem")).toBeNull();
  });

  it("still offers Remove while another version is busy, and the drive drops the removal", async () => {
    const drive = make_drive();
    drive.loading_version = "1";
    const { card } = show(drive, "2");
    await fireEvent.contextMenu(card);
    await fireEvent.click(screen.getByRole("menuitem", { name: "Remove version" }));
    await vi.waitFor(() => expect(page_confirm.mock).toHaveBeenCalledTimes(1));
    await tick();
    expect(drive.index.versions.has("2")).toBe(true);
  });
});

describe("label editor", () => {
  function field(card: HTMLElement): HTMLInputElement {
    return within(card).getByPlaceholderText("For example: Added signed contract") as HTMLInputElement;
  }

  function label_calls(label: string, answer_versions: VersionRecord[]) {
    return [
      { cmd: "set_version_label", args: { path: DRIVE_PATH, version: "2", label }, answer: drive_record("3", THREE) },
      { cmd: "keep_version", args: { path: DRIVE_PATH, version: "2" }, answer: drive_record("3", answer_versions) },
    ];
  }

  it("opens from the title with its caption and ids, and takes the focus just after", async () => {
    vi.useRealTimers();
    vi.useFakeTimers({ toFake: ["Date", "setTimeout", "clearTimeout"] });
    vi.setSystemTime(NOW);
    const { card } = show(make_drive(), "2");
    await fireEvent.click(within(card).getByRole("button", { name: "Edit version name" }));
    const input = field(card);
    expect(input.id).toBe("version-label-input-2");
    expect(within(card).getByLabelText("Name version #2")).toBe(input);
    expect(within(card).getByRole("button", { name: "Save" }).id).toBe("save-version-label-2");
    expect(document.activeElement).not.toBe(input);
    vi.advanceTimersByTime(1);
    expect(document.activeElement).toBe(input);
  });

  it("sends the typed text unchanged on Enter, keeps the version and closes", async () => {
    const named = [THREE[0], version_record("2", { label: "  Draft two  ", keep: true }), THREE[2]];
    fake.expectMore(...label_calls("  Draft two  ", named));
    const drive = make_drive();
    const { container } = show(drive, "2");
    const card = () => container.querySelector(".version") as HTMLElement;
    await fireEvent.click(within(card()).getByRole("button", { name: "Keep this version" }));
    await fireEvent.input(field(card()), { target: { value: "  Draft two  " } });
    await fireEvent.keyDown(field(card()), { key: "Enter" });
    await vi.waitFor(() => expect(within(card()).queryByRole("textbox")).toBeNull());
  });

  it("saves an untouched field of an unnamed version as the empty label, which keeps it", async () => {
    const kept = [THREE[0], version_record("2", { label: "", keep: true }), THREE[2]];
    fake.expectMore(...label_calls("", kept));
    const drive = make_drive();
    const app_state = make_store([drive]);
    const { container, rerender } = render(VersionCard, {
      props: { drive, version: drive.index.versions.get("2")!, changes_detected: false },
      context: new Map([["app_state", app_state]]),
    });
    await fireEvent.click(within(container).getByRole("button", { name: "Keep this version" }));
    await fireEvent.click(within(container).getByRole("button", { name: "Save" }));
    await vi.waitFor(() => expect(within(container).queryByRole("textbox")).toBeNull());
    await rerender({ version: drive.index.versions.get("2")! });
    expect(within(container).getByRole("button", { name: "Edit version name" }).textContent!.trim()).toBe(
      "Auto-version 2",
    );
    expect(container.querySelector(".icon-bookmark-filled")).not.toBeNull();
  });

  it.each(["Escape", "Cancel"])("%s drops the typed text and sends nothing", async (how) => {
    const drive = make_drive([version_record("2", { label: "Old" }), version_record("3")]);
    const { card } = show(drive, "2");
    await fireEvent.click(within(card).getByRole("button", { name: "Edit version name" }));
    await fireEvent.input(field(card), { target: { value: "New" } });
    if (how === "Escape") await fireEvent.keyDown(field(card), { key: "Escape" });
    else await fireEvent.click(within(card).getByRole("button", { name: "Cancel" }));
    expect(within(card).queryByRole("textbox")).toBeNull();
    await fireEvent.click(within(card).getByRole("button", { name: "Edit version name" }));
    expect(field(card).value).toBe("Old");
  });

  it("stays open with the typed text when saving fails", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    fake.expectMore({ cmd: "set_version_label", refuse: "Version not found" });
    const { card } = show(make_drive(), "2");
    await fireEvent.click(within(card).getByRole("button", { name: "Edit version name" }));
    await fireEvent.input(field(card), { target: { value: "Draft" } });
    await fireEvent.keyDown(field(card), { key: "Enter" });
    await vi.waitFor(() => expect(error).toHaveBeenCalledWith("Version not found"));
    expect(field(card).value).toBe("Draft");
    error.mockRestore();
  });
});
