// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { cleanup, fireEvent, render, screen, within } from "@testing-library/svelte";
import { tick } from "svelte";
import SettingsPage, { FEEDBACK_MAX_LENGTH } from "./SettingsPage.svelte";
import { FakeAppState } from "./fake_app_state.svelte";
import { endFakeShell, useFakeShell, type FakeBridge, type Expected } from "../lib/shell/fake_bridge";
import { APP_STATE_KEY } from "../lib/app_context";

let fake: FakeBridge | null = null;
let store: FakeAppState;

const OPENING: Expected[] = [
  { cmd: "plugin:app|version", answer: "0.7.0" },
  { cmd: "plugin:autostart|is_enabled", answer: false },
];

/** Lets every pending promise chain run to its end. */
async function settle(): Promise<void> {
  for (let i = 0; i < 20; ++i) await Promise.resolve();
  await tick();
}

/** Opens the page with the shell expecting the opening calls and then `later`. */
async function open_page(later: Expected[] = [], opening: Expected[] = OPENING) {
  fake = useFakeShell([...opening, ...later]);
  const result = render(SettingsPage, { context: new Map([[APP_STATE_KEY, store]]) });
  await settle();
  return result;
}

function switches(): HTMLInputElement[] {
  return screen.getAllByRole("checkbox", { name: "default switch with icon" }) as HTMLInputElement[];
}
const dark_switch = () => switches()[0];
const on_top_switch = () => switches()[1];
const autostart_switch = () => switches()[2];
const retention = () => screen.getByRole("combobox", { name: "Keep auto-version history" }) as HTMLSelectElement;
const follow = () => screen.getByRole("checkbox", { name: "Follow system theme" }) as HTMLInputElement;

beforeEach(() => {
  store = new FakeAppState();
  vi.spyOn(console, "error").mockImplementation(() => {});
  vi.spyOn(console, "log").mockImplementation(() => {});
});

afterEach(() => {
  cleanup();
  expect(endFakeShell()).toEqual([]);
  fake = null;
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("opening the settings page", () => {
  it("shows the version, takes launch at login from the service, saves, then checks for updates", async () => {
    store.settings.autostart = false;
    await open_page([], [
      { cmd: "plugin:app|version", answer: "1.2.3" },
      { cmd: "plugin:autostart|is_enabled", answer: true },
    ]);
    expect(screen.getByText("Application version: 1.2.3")).toBeTruthy();
    expect(store.settings.autostart).toBe(true);
    expect(autostart_switch().checked).toBe(true);
    expect(store.names).toEqual(["save_state", "check_for_updates"]);
  });

  it("waits for the save before checking for updates", async () => {
    let release!: () => void;
    store.held.set("save_state", new Promise<void>((r) => (release = r)));
    await open_page();
    expect(store.names).toEqual(["save_state"]);
    release();
    await settle();
    expect(store.names).toEqual(["save_state", "check_for_updates"]);
  });

  it("skips the later steps when one fails and stays usable", async () => {
    await open_page([], [{ cmd: "plugin:app|version", refuse: "no version" }]);
    expect(screen.getByText(/^Application version:\s*$/)).toBeTruthy();
    expect(store.names).toEqual([]);
    expect(console.error).toHaveBeenCalledWith("no version");

    await fireEvent.click(screen.getByRole("button", { name: "Quit Bramblebox" }));
    expect(store.names).toEqual(["shutdown"]);
  });

  it("goes back in the history with Close settings", async () => {
    const back = vi.spyOn(history, "back").mockImplementation(() => {});
    await open_page();
    await fireEvent.click(screen.getByRole("button", { name: "Close settings" }));
    expect(back).toHaveBeenCalledOnce();
  });

  it("links to the terms page, to be closed again", async () => {
    await open_page();
    const link = screen.getByRole("link", { name: /Terms and conditions/ });
    expect(link.getAttribute("href")).toBe("#/public/terms?closable=true");
  });
});

describe("theme", () => {
  it("Follow system theme calls set_auto_theme with the new state", async () => {
    store.settings.theme = "light";
    await open_page();
    expect(follow().checked).toBe(false);
    await fireEvent.click(follow());
    store.settings.theme = "auto";
    await tick();
    await fireEvent.click(follow());
    expect(store.calls.slice(2)).toEqual([
      ["set_auto_theme", true],
      ["set_auto_theme", false],
    ]);
  });

  it("the dark-mode switch stops following the system, then sets the mode", async () => {
    store.settings.theme = "auto";
    store.settings.current_theme = "dark";
    await open_page();
    expect(dark_switch().checked).toBe(true);
    expect(dark_switch().closest("label")!.className).toContain("opacity-80");

    await fireEvent.click(dark_switch());
    expect(store.calls.slice(2)).toEqual([
      ["set_auto_theme", false],
      ["set_dark_mode", false],
    ]);
  });

  it("calls set_dark_mode without waiting for set_auto_theme", async () => {
    store.settings.theme = "light";
    store.held.set("set_auto_theme", new Promise<void>(() => {}));
    await open_page();
    expect(dark_switch().closest("label")!.className).not.toContain("opacity-80");
    await fireEvent.click(dark_switch());
    expect(store.calls.slice(2)).toEqual([
      ["set_auto_theme", false],
      ["set_dark_mode", true],
    ]);
  });
});

describe("always on top and launch at login", () => {
  it("always on top takes the new state and sets it on window main, without saving", async () => {
    await open_page([{ cmd: "plugin:window|set_always_on_top", args: { label: "main", value: true }, answer: null }]);
    await fireEvent.click(on_top_switch());
    await settle();
    expect(store.settings.always_on_top).toBe(true);
    expect(store.names).toEqual(["save_state", "check_for_updates"]);
  });

  it.each([
    { on: true, enabled: false, change: "enable" },
    { on: true, enabled: true, change: null },
    { on: false, enabled: true, change: "disable" },
    { on: false, enabled: false, change: null },
  ])("turned $on with the service enabled $enabled: $change", async ({ on, enabled, change }) => {
    const later: Expected[] = [{ cmd: "plugin:autostart|is_enabled", answer: enabled }];
    if (change) later.push({ cmd: `plugin:autostart|${change}`, answer: null });
    await open_page(later, [
      { cmd: "plugin:app|version", answer: "0.7.0" },
      { cmd: "plugin:autostart|is_enabled", answer: !on },
    ]);
    expect(autostart_switch().checked).toBe(!on);
    await fireEvent.click(autostart_switch());
    await settle();
    expect(store.settings.autostart).toBe(on);
    expect(store.names).toEqual(["save_state", "check_for_updates"]);
  });

  it("a failing launch-at-login service goes to the console", async () => {
    await open_page([{ cmd: "plugin:autostart|is_enabled", refuse: "no service" }]);
    await fireEvent.click(autostart_switch());
    await settle();
    expect(store.settings.autostart).toBe(true);
    expect(console.error).toHaveBeenCalledWith("no service");
  });
});

describe("retention", () => {
  it("lists the choices and marks the stored one", async () => {
    store.settings.keep_hours = "48";
    await open_page();
    const captions = Array.from(retention().options).map((o) => o.textContent!.trim());
    expect(captions).toEqual([
      "1 hour", "2 hours", "4 hours", "8 hours", "12 hours", "24 hours",
      "2 days", "3 days", "7 days", "14 days", "30 days",
    ]);
    expect(retention().selectedOptions[0].textContent!.trim()).toBe("2 days");
  });

  it("a stored value that is no choice shows the first row and stays as it is", async () => {
    store.settings.keep_hours = "5";
    await open_page();
    expect(retention().selectedIndex).toBe(0);
    expect(retention().selectedOptions[0].textContent!.trim()).toBe("1 hour");
    expect(store.settings.keep_hours).toBe("5");
  });

  it("choosing 7 days stores 168, sends it to the drives, then saves", async () => {
    let release!: () => void;
    store.held.set("set_keep_hours", new Promise<void>((r) => (release = r)));
    await open_page();
    await fireEvent.change(retention(), { target: { value: "168" } });
    await settle();
    expect(store.settings.keep_hours).toBe("168");
    expect(store.calls.slice(2)).toEqual([["set_keep_hours", "168"]]);
    release();
    await settle();
    expect(store.calls.slice(2)).toEqual([["set_keep_hours", "168"], ["save_state"]]);
    expect(retention().selectedOptions[0].textContent!.trim()).toBe("7 days");
  });
});

describe("feedback", () => {
  const textarea = () => screen.getByRole("textbox", { name: "Feedback message" }) as HTMLTextAreaElement;
  const send = () => screen.getByRole("button", { name: "Send message" });

  it("takes at most 3,500 characters in 6 rows", async () => {
    await open_page();
    expect(FEEDBACK_MAX_LENGTH).toBe(3500);
    expect(textarea().maxLength).toBe(3500);
    expect(textarea().rows).toBe(6);
  });

  it("sends nothing for an empty message", async () => {
    await open_page();
    await fireEvent.click(send());
    await settle();
    expect(fake!.posted.map((p) => p.cmd)).not.toContain("send_feedback");
  });

  it("sends the text unchanged, blanks too, and thanks the user", async () => {
    let answer!: () => void;
    await open_page([
      { cmd: "send_feedback", args: { message: "   " }, answer: "Feedback sent", gate: new Promise((r) => (answer = () => r(null))) },
    ]);
    await fireEvent.input(textarea(), { target: { value: "   " } });
    await fireEvent.click(send());
    await settle();
    expect(textarea().disabled).toBe(true);
    const busy = screen.getByRole("status", { name: "Sending" });
    expect(busy.closest("button")!.disabled).toBe(true);
    expect(screen.queryByText("Send message")).toBeNull();

    answer();
    await settle();
    expect(screen.getByText("Thank you for your sending your message!")).toBeTruthy();
    expect(screen.queryByRole("textbox", { name: "Feedback message" })).toBeNull();
    expect(screen.queryByRole("button", { name: "Send message" })).toBeNull();
  });

  it("on failure keeps the text and shows the message dialog with the support address", async () => {
    await open_page([
      { cmd: "send_feedback", args: { message: "Hello \"otter\"\n" }, refuse: "Error sending feedback" },
      {
        cmd: "plugin:dialog|message",
        args: { message: "Sorry, something went wrong. Please try again or send an email to support@bramblebox.io." },
        answer: null,
      },
    ]);
    await fireEvent.input(textarea(), { target: { value: "Hello \"otter\"\n" } });
    await fireEvent.click(send());
    await settle();
    expect(textarea().value).toBe("Hello \"otter\"\n");
    expect(textarea().disabled).toBe(false);
    expect(send()).toBeTruthy();
    expect(screen.queryByText("Thank you for your sending your message!")).toBeNull();
  });

  it("shows the form again on the next visit", async () => {
    const { unmount } = await open_page([{ cmd: "send_feedback", answer: "Feedback sent" }]);
    await fireEvent.input(textarea(), { target: { value: "hi" } });
    await fireEvent.click(send());
    await settle();
    unmount();
    await open_page();
    expect(textarea().value).toBe("");
    expect(screen.queryByText("Thank you for your sending your message!")).toBeNull();
  });
});

describe("update notice", () => {
  const update = { version: "0.8.0", current_version: "0.7.0", date: "2025-01-17 09:30:00.0 +00:00:00", body: "<b>Faster</b> otters" };

  it("shows nothing while no update is known", async () => {
    await open_page();
    expect(screen.queryByText(/Update available/)).toBeNull();
    expect(screen.queryByRole("link", { name: "Click to update" })).toBeNull();
  });

  it("shows the update the check found, its release date as relative time and its notes as text", async () => {
    vi.useFakeTimers({ now: new Date("2025-01-17T11:30:00Z"), toFake: ["Date"] });
    store.next_update = update;
    await open_page();
    const notice = screen.getByRole("region", { name: "Update" });
    expect(within(notice).getByText("Update available: 0.8.0")).toBeTruthy();
    expect(within(notice).getByText("Release date: 2 hours ago")).toBeTruthy();
    expect(within(notice).getByText("<b>Faster</b> otters")).toBeTruthy();
    expect(notice.querySelector("b")).toBeNull();
    expect(within(notice).getByRole("link", { name: "Click to update" }).getAttribute("href")).toBe("#/public/update");
  });

  it.each([[null], ["tomorrow"], ["2025-01-17 09:30:00.0 +02:00:00x"]])(
    "leaves the release date out for the date %s",
    async (date) => {
      store.update_available = { ...update, date };
      await open_page();
      expect(screen.getByText("Update available: 0.8.0")).toBeTruthy();
      expect(screen.queryByText(/Release date/)).toBeNull();
    },
  );
});

describe("quit", () => {
  it("calls the store's shutdown", async () => {
    await open_page();
    await fireEvent.click(screen.getByRole("button", { name: "Quit Bramblebox" }));
    expect(store.calls.at(-1)).toEqual(["shutdown"]);
  });
});
