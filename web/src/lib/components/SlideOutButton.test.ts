// @vitest-environment jsdom
import { fireEvent, render, screen } from "@testing-library/svelte";
import { tick } from "svelte";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import SlideOutButton from "./SlideOutButton.svelte";
import { stub_animations } from "./view_test_support";

beforeEach(() => {
  vi.useFakeTimers();
  stub_animations();
});

afterEach(() => vi.useRealTimers());

it("slides its words out under the pointer and hides them 300 ms after the pointer leaves", async () => {
  const onclick = vi.fn();
  render(SlideOutButton, { props: { icon: "icon-trash", words: "Remove", label: "Remove version", onclick } });
  const button = screen.getByRole("button", { name: "Remove version" });
  expect(button.textContent!.trim()).toBe("");
  await fireEvent.mouseEnter(button);
  expect(button.textContent!.trim()).toBe("Remove");
  await fireEvent.mouseLeave(button);
  vi.advanceTimersByTime(299);
  await tick();
  expect(button.textContent!.trim()).toBe("Remove");
  // Coming back before the words are gone keeps them.
  await fireEvent.mouseEnter(button);
  vi.advanceTimersByTime(300);
  await tick();
  expect(button.textContent!.trim()).toBe("Remove");
  await fireEvent.mouseLeave(button);
  vi.advanceTimersByTime(300);
  await vi.runAllTimersAsync();
  await tick();
  expect(button.textContent!.trim()).toBe("");
  await fireEvent.click(button);
  expect(onclick).toHaveBeenCalledTimes(1);
});
