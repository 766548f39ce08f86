// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen } from "@testing-library/svelte";
import { flushSync } from "svelte";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { APP_STATE_KEY } from "../app_context";
import { StoreDouble } from "../frame/test_doubles.svelte";
import AppHeader from "./AppHeader.svelte";

let store: StoreDouble;

function show(props: Record<string, unknown> = {}) {
  return render(AppHeader, { props, context: new Map([[APP_STATE_KEY, store]]) });
}

beforeEach(() => {
  store = new StoreDouble();
  location.hash = "#/";
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("AppHeader", () => {
  it("says the mascot text of each click: Purrrr... first, Meow eighth, Purrrr... ninth", async () => {
    vi.useFakeTimers();
    show();
    const mascot = screen.getByRole("button", { name: "Meow" });
    const said: string[] = [];
    for (let click = 1; click <= 9; ++click) {
      await fireEvent.click(mascot);
      said.push(mascot.textContent!.trim());
      vi.advanceTimersByTime(700);
      flushSync();
      expect(mascot.textContent!.trim()).toBe("Bramblebox");
    }
    expect(said).toEqual([
      "Purrrr...", "ROOAAR!!", "Hoowwwl", "Miaow", "Hissss", "Chirp! Wait. What?", "GROWL!", "Meow", "Purrrr...",
    ]);
  });

  it("shows the latest click's text until the first click's timer ends", async () => {
    vi.useFakeTimers();
    show();
    const mascot = screen.getByRole("button", { name: "Meow" });
    await fireEvent.click(mascot);
    vi.advanceTimersByTime(500);
    await fireEvent.click(mascot);
    expect(mascot.textContent!.trim()).toBe("ROOAAR!!");
    vi.advanceTimersByTime(200);
    flushSync();
    expect(mascot.textContent!.trim()).toBe("Bramblebox");
  });

  it.each([
    ["#/drive/abc", {}],
    ["", {}],
    ["#/", { link: "/drive/abc" }],
  ])("is a Home link, not the mascot, at %j with %j", (hash, props) => {
    location.hash = hash;
    show(props);
    expect(screen.queryByRole("button", { name: "Meow" })).toBeNull();
    const home = screen.getByRole("link", { name: "Home" });
    expect(home.getAttribute("href")).toBe("#" + ((props as { link?: string }).link ?? "/"));
  });

  it("marks Settings with a dot while an update is available, following the store at once", () => {
    show();
    const settings = () => screen.getByRole("link", { name: "Settings" });
    expect(settings().getAttribute("href")).toBe("#/public/settings");
    expect(settings().closest(".indicator")).toBeNull();
    store.update_available = { version: "1.2.0" };
    flushSync();
    expect(settings().closest(".indicator")?.querySelector(".indicator-item")).not.toBeNull();
    expect(settings().classList).toContain("btn-accent");
  });
});
