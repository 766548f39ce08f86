// @vitest-environment jsdom
import { fireEvent, render, screen, within } from "@testing-library/svelte";
import { tick } from "svelte";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { endFakeShell, useFakeShell, type FakeBridge } from "../shell/fake_bridge";
import { end_view_test, page_confirm, start_view_test } from "./view_test_support";
import { AppStateDouble, DriveDouble, index_double, version_double, type VersionDouble } from "./drive_doubles.svelte";
import VersionCard from "./VersionCard.svelte";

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

/** A drive with versions 1 to 3 whose current version is 3. */
function make_drive(versions: VersionDouble[] = [1, 2, 3].map((n) => version_double(String(n)))): DriveDouble {
  return new DriveDouble("/home/me/project", index_double("abc", "project", "3", versions));
}

function show(drive: DriveDouble, id: string, changes_detected = false) {
  const app_state = new AppStateDouble();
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

describe("what the card shows", () => {
  it.each([
    { case: "unnamed", label: null, files: 3, seconds: 20, title: "Auto-version 2", line: "3 files - just now" },
    { case: "empty label", label: "", files: 1, seconds: 45, title: "Auto-version 2", line: "1 file - 1 minute ago" },
    { case: "named", label: "Signed contract", files: 0, seconds: 7200, title: "Signed contract", line: "0 files - 2 hours ago" },
  ])("$case: $title, $line", ({ label, files, seconds, title, line }) => {
    const drive = make_drive([version_double("2", { label, files, timestamp: ago(seconds) }), version_double("3")]);
    const { card } = show(drive, "2");
    expect(within(card).getByRole("button", { name: "Edit version name" }).textContent!.trim()).toBe(title);
    expect(card.textContent).toContain(line);
  });

  it("computes the age again for a new version object, not as time passes", async () => {
    const drive = make_drive([version_double("2", { timestamp: ago(20) }), version_double("3")]);
    const { card, rerender } = show(drive, "2");
    expect(card.textContent).toContain("just now");
    vi.setSystemTime(new Date(NOW.getTime() + 10 * 60_000));
    await tick();
    expect(card.textContent).toContain("just now");
    await rerender({ version: version_double("2", { timestamp: ago(20) }) });
    expect(card.textContent).toContain("10 minutes ago");
  });

  it("carries the state classes of the version and the drive", async () => {
    const drive = make_drive([version_double("2", { keep: true }), version_double("3")]);
    const { card } = show(drive, "2");
    expect([...card.classList].filter((c) => ["version", "current", "keeper", "switching", "any-switching"].includes(c)))
      .toEqual(["version", "keeper"]);
    drive.loading_version = "2";
    await tick();
    expect(card.classList.contains("switching")).toBe(true);
    expect(card.classList.contains("any-switching")).toBe(true);
    drive.index = index_double("abc", "project", "2", [...drive.index.versions.values()]);
    drive.loading_version = false;
    await tick();
    expect(card.classList.contains("current")).toBe(true);
    expect(card.classList.contains("switching")).toBe(false);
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
    const drive = make_drive([version_double("2", { keep: true }), version_double("3")]);
    const { card } = show(drive, "2");
    expect(card.querySelector(".icon-bookmark-filled")).not.toBeNull();
    expect(within(card).queryByRole("button", { name: "Keep this version" })).toBeNull();
  });
});

describe("while the drive is busy or changes are detected", () => {
  function indicators(card: HTMLElement): number {
    return card.querySelectorAll(".loading-indicator").length;
  }

  it("shows no footer buttons while another version is busy; only the busy card shows the indicator", async () => {
    const drive = make_drive();
    const cards = ["1", "2", "3"].map((id) => show(drive, id).card);
    drive.loading_version = "1";
    await tick();
    for (const card of cards) expect(buttons(card)).toEqual(["Edit version name", "Keep this version"]);
    expect(cards.map(indicators)).toEqual([1, 0, 0]);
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
  it("switches with the author and shares by the version's id", async () => {
    const drive = make_drive();
    const { card } = show(drive, "2");
    await fireEvent.click(within(card).getByRole("button", { name: "Switch to this version" }));
    await fireEvent.click(within(card).getByRole("button", { name: "Share this version" }));
    expect(drive.calls).toEqual([
      ["switch_version", "2", "me"],
      ["zip_version", "2"],
    ]);
  });

  it("opens the drive folder itself from the current card", async () => {
    fake = useFakeShell([{ cmd: "plugin:shell|open", args: { path: "/home/me/project" } }]);
    const { card } = show(make_drive(), "3");
    await fireEvent.click(within(card).getByRole("button", { name: "Open" }));
  });

  it("previews through the one-time tip, shows the indicator while the copy is made, then opens it", async () => {
    fake = useFakeShell([{ cmd: "plugin:shell|open", args: { path: "/home/me/.bramblebox/previews/k/preview" } }]);
    const drive = make_drive();
    let made!: (path: string) => void;
    drive.answers.create_preview = () => new Promise((resolve) => (made = resolve));
    const { card, app_state } = show(drive, "2");
    await fireEvent.click(within(card).getByRole("button", { name: "Preview this version" }));
    expect(app_state.calls).toEqual([["invoke_with_help", "preview"]]);
    expect(drive.calls).toEqual([["create_preview", "2"]]);
    expect(card.querySelector(".loading-indicator")).not.toBeNull();
    expect(within(card).queryByRole("button", { name: "Preview this version" })).toBeNull();
    made("/home/me/.bramblebox/previews/k/preview");
    await vi.waitFor(() => expect(fake.pending).toEqual([]));
    expect(within(card).getByRole("button", { name: "Preview this version" })).toBeTruthy();
  });

  it("shows Preview again and opens nothing when the preview copy fails", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const drive = make_drive();
    drive.answers.create_preview = () => Promise.reject("Failed to create preview");
    const { card } = show(drive, "2");
    await fireEvent.click(within(card).getByRole("button", { name: "Preview this version" }));
    await vi.waitFor(() => expect(error).toHaveBeenCalledWith("Failed to create preview"));
    expect(within(card).getByRole("button", { name: "Preview this version" })).toBeTruthy();
    error.mockRestore();
  });

  it.each([
    { case: "card button", agreed: true, title: "Remove version Version 2?", sent: [["remove_version", "2"]] },
    { case: "card button", agreed: false, title: "Remove version Version 2?", sent: [] },
    { case: "menu", agreed: true, title: "Remove version 2?", sent: [["remove_version", "2"]] },
    { case: "menu", agreed: false, title: "Remove version 2?", sent: [] },
  ])("removes from the $case only on yes (yes: $agreed)", async ({ case: from, agreed, title, sent }) => {
    page_confirm.answer = agreed;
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
    await tick();
    expect(drive.calls).toEqual(sent);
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

  it("still offers Remove while another version is busy", async () => {
    const drive = make_drive();
    drive.loading_version = "1";
    const { card } = show(drive, "2");
    await fireEvent.contextMenu(card);
    await fireEvent.click(screen.getByRole("menuitem", { name: "Remove version" }));
    await vi.waitFor(() => expect(drive.calls).toEqual([["remove_version", "2"]]));
  });
});

describe("label editor", () => {
  function field(card: HTMLElement): HTMLInputElement {
    return within(card).getByPlaceholderText("For example: Added signed contract") as HTMLInputElement;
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

  it.each([
    { case: "Enter", text: "  Draft two  ", how: "enter" },
    { case: "Save with an untouched field", text: null, how: "save" },
  ])("$case sends the text unchanged and closes", async ({ text, how }) => {
    const drive = make_drive();
    const { card } = show(drive, "2");
    await fireEvent.click(within(card).getByRole("button", { name: "Keep this version" }));
    if (text !== null) await fireEvent.input(field(card), { target: { value: text } });
    if (how === "enter") await fireEvent.keyDown(field(card), { key: "Enter" });
    else await fireEvent.click(within(card).getByRole("button", { name: "Save" }));
    expect(drive.calls).toEqual([["set_version_label", "2", text ?? ""]]);
    await vi.waitFor(() => expect(within(card).queryByRole("textbox")).toBeNull());
  });

  it.each(["Escape", "Cancel"])("%s drops the typed text and sends nothing", async (how) => {
    const drive = make_drive([version_double("2", { label: "Old" }), version_double("3")]);
    const { card } = show(drive, "2");
    await fireEvent.click(within(card).getByRole("button", { name: "Edit version name" }));
    await fireEvent.input(field(card), { target: { value: "New" } });
    if (how === "Escape") await fireEvent.keyDown(field(card), { key: "Escape" });
    else await fireEvent.click(within(card).getByRole("button", { name: "Cancel" }));
    expect(within(card).queryByRole("textbox")).toBeNull();
    await fireEvent.click(within(card).getByRole("button", { name: "Edit version name" }));
    expect(field(card).value).toBe("Old");
    expect(drive.calls).toEqual([]);
  });

  it("stays open with the typed text when saving fails", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const drive = make_drive();
    drive.answers.set_version_label = () => Promise.reject("Version not found");
    const { card } = show(drive, "2");
    await fireEvent.click(within(card).getByRole("button", { name: "Edit version name" }));
    await fireEvent.input(field(card), { target: { value: "Draft" } });
    await fireEvent.keyDown(field(card), { key: "Enter" });
    await vi.waitFor(() => expect(error).toHaveBeenCalledWith("Version not found"));
    expect(field(card).value).toBe("Draft");
    error.mockRestore();
  });
});
