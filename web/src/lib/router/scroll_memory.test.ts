// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import { restore_scroll, start_scroll_memory } from "./scroll_memory";

function scroller(): HTMLElement {
  const element = document.createElement("div");
  let top = 0;
  Object.defineProperty(element, "scrollTop", { get: () => top, set: (v: number) => (top = v) });
  return element;
}

function scroll_to(element: HTMLElement, top: number) {
  element.scrollTop = top;
  element.dispatchEvent(new Event("scroll"));
}

function back(): Promise<void> {
  return new Promise((resolve) => {
    addEventListener("popstate", () => resolve(), { once: true });
    history.back();
  });
}

describe("scroll memory", () => {
  it("restores each history entry's position on back and starts new entries at the top", async () => {
    const element = scroller();
    const stop = start_scroll_memory(element);
    restore_scroll(element);
    scroll_to(element, 120);

    history.pushState(null, "", "#/drive/a");
    restore_scroll(element);
    expect(element.scrollTop).toBe(0);
    scroll_to(element, 40);

    await back();
    restore_scroll(element);
    expect(element.scrollTop).toBe(120);
    stop();

    // Once stopped, scrolling is no longer recorded.
    scroll_to(element, 5);
    history.pushState(null, "", "#/x");
    restore_scroll(element);
    await back();
    restore_scroll(element);
    expect(element.scrollTop).toBe(120);
  });
});
