// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { cleanup, fireEvent, render, screen } from "@testing-library/svelte";
import { tick } from "svelte";
import UpdatePage from "./UpdatePage.svelte";
import { endFakeShell, useFakeShell, type FakeBridge, type Expected } from "../lib/shell/fake_bridge";
import { deliverFromShell } from "../lib/shell/channel";

let fake: FakeBridge | null = null;

const UPDATE = { version: "0.8.0", current_version: "0.7.0", date: "2025-01-17 09:30:00.0 +00:00:00", body: "Faster otters" };

async function settle(): Promise<void> {
  for (let i = 0; i < 20; ++i) await Promise.resolve();
  await tick();
}

/** A download that runs until the test ends it. */
function running_download(): { expected: Expected; finish: () => void } {
  let finish!: () => void;
  const wait = new Promise<void>((resolve) => (finish = resolve));
  return { expected: { cmd: "plugin:updater|download_and_install", answer: null, gate: wait }, finish };
}

async function open_page(expected: Expected[]) {
  fake = useFakeShell(expected);
  render(UpdatePage);
  await settle();
}

/** Plays the shell's part: one download event on the page's progress channel. */
async function shell_sends(event: unknown) {
  const call = fake!.posted.find((p) => p.cmd === "plugin:updater|download_and_install")!;
  const { __channel__ } = (call.args as { onEvent: { __channel__: number } }).onEvent;
  deliverFromShell(__channel__, JSON.stringify(event));
  await tick();
}

const progress = () => Number(screen.getByRole("progressbar").getAttribute("aria-valuenow"));
const restart_button = () => screen.queryByRole("button", { name: "Restart Bramblebox" });

beforeEach(() => {
  vi.spyOn(console, "log").mockImplementation(() => {});
  vi.spyOn(console, "error").mockImplementation(() => {});
});

afterEach(() => {
  cleanup();
  expect(endFakeShell()).toEqual([]);
  fake = null;
  vi.restoreAllMocks();
});

describe("update page", () => {
  it("checks again, downloads with progress, and offers the restart at 100 %", async () => {
    const download = running_download();
    await open_page([
      { cmd: "plugin:updater|check", answer: UPDATE },
      download.expected,
      { cmd: "plugin:process|restart", answer: null },
    ]);
    expect(screen.getByText("Bramblebox is being updated...")).toBeTruthy();
    expect(console.log).toHaveBeenCalledWith(
      "found update 0.8.0 from 2025-01-17 09:30:00.0 +00:00:00 with notes Faster otters",
    );

    await shell_sends({ event: "Started", data: { contentLength: 1000 } });
    expect(console.log).toHaveBeenCalledWith("started downloading 1000 bytes");
    expect(progress()).toBe(0);
    await shell_sends({ event: "Progress", data: { chunkLength: 300 } });
    expect(progress()).toBe(30);
    await shell_sends({ event: "Progress", data: { chunkLength: 300 } });
    expect(progress()).toBe(60);
    expect(restart_button()).toBeNull();
    await shell_sends({ event: "Progress", data: { chunkLength: 400 } });
    expect(screen.getByText("Update downloaded")).toBeTruthy();
    await shell_sends({ event: "Finished" });
    expect(console.log).toHaveBeenCalledWith("download finished");

    await fireEvent.click(restart_button()!);
    download.finish();
    await settle();
  });

  it.each([
    { chunks: [995], shown: "Update downloaded" },
    { chunks: [994], shown: "Bramblebox is being updated..." },
    { chunks: [5, 0, 1], shown: "Bramblebox is being updated..." },
  ])("rounds received $chunks of 1000 bytes to the nearest per cent", async ({ chunks, shown }) => {
    const download = running_download();
    await open_page([{ cmd: "plugin:updater|check", answer: UPDATE }, download.expected]);
    await shell_sends({ event: "Started", data: { contentLength: 1000 } });
    for (const chunkLength of chunks) await shell_sends({ event: "Progress", data: { chunkLength } });
    expect(screen.getByText(shown)).toBeTruthy();
    if (shown !== "Update downloaded") expect(progress()).toBe(Math.round(chunks.reduce((a, b) => a + b) / 10));
    download.finish();
    await settle();
  });

  it("without an announced length shows no share, and offers the restart once installed", async () => {
    const download = running_download();
    await open_page([{ cmd: "plugin:updater|check", answer: UPDATE }, download.expected]);
    await shell_sends({ event: "Started", data: { contentLength: null } });
    await shell_sends({ event: "Progress", data: { chunkLength: 4096 } });
    expect(progress()).toBe(0);
    expect(restart_button()).toBeNull();
    download.finish();
    await settle();
    expect(restart_button()).toBeTruthy();
  });

  it("shows the error of a failed download with a way back to the settings", async () => {
    await open_page([
      { cmd: "plugin:updater|check", answer: UPDATE },
      { cmd: "plugin:updater|download_and_install", refuse: "Failed to download the update: timed out" },
    ]);
    expect(screen.getByText("Error updating Bramblebox")).toBeTruthy();
    expect(screen.getByText("Failed to download the update: timed out. Sorry. Please try again later.")).toBeTruthy();
    expect(screen.getByRole("link", { name: "Back to settings" }).getAttribute("href")).toBe("#/settings");
    expect(restart_button()).toBeNull();
  });

  it("shows the error of a failed check instead of waiting for ever", async () => {
    await open_page([{ cmd: "plugin:updater|check", refuse: "Update check failed: offline" }]);
    expect(console.error).toHaveBeenCalledWith("Update check failed: offline");
    expect(screen.getByText("Update check failed: offline. Sorry. Please try again later.")).toBeTruthy();
    expect(screen.getByRole("link", { name: "Back to settings" })).toBeTruthy();
  });

  it("with no update found downloads nothing and leads back to the settings", async () => {
    await open_page([{ cmd: "plugin:updater|check", answer: null }]);
    expect(screen.getByText("Bramblebox is up to date")).toBeTruthy();
    expect(screen.getByRole("link", { name: "Back to settings" }).getAttribute("href")).toBe("#/settings");
  });

  it("a failed restart goes to the console", async () => {
    await open_page([
      { cmd: "plugin:updater|check", answer: UPDATE },
      { cmd: "plugin:updater|download_and_install", answer: null },
      { cmd: "plugin:process|restart", refuse: "cannot restart" },
    ]);
    await fireEvent.click(restart_button()!);
    await settle();
    expect(console.error).toHaveBeenCalledWith("cannot restart");
  });
});
