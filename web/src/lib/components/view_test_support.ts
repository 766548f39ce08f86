// Test support for the views. jsdom has no Web Animations, which Svelte's
// transitions run on: a stand-in for Element.animate lets animations finish on
// their own right after they start, unless held; held ones finish when the test
// says so. The page's confirm is replaced by one that answers as the test says.
import { vi } from "vitest";

interface StubAnimation {
  duration: number;
  onfinish: (() => void) | null;
  playState: "running" | "finished" | "idle";
  currentTime: number;
  effect: unknown;
  cancel(): void;
}

const held: StubAnimation[] = [];
let holding = false;

function finish(animation: StubAnimation): void {
  if (animation.playState !== "running") return;
  animation.playState = "finished";
  animation.currentTime = animation.duration;
  animation.onfinish?.();
}

/** Installs the stand-in; with `hold`, animations wait for `finish_held_animations`. */
export function stub_animations({ hold = false } = {}): void {
  holding = hold;
  held.length = 0;
  Element.prototype.animate = function (_keyframes: unknown, options?: number | KeyframeAnimationOptions) {
    const duration = typeof options === "number" ? options : Number(options?.duration ?? 0);
    const animation: StubAnimation = {
      duration,
      onfinish: null,
      playState: "running",
      currentTime: 0,
      effect: null,
      cancel() {
        this.playState = "idle";
      },
    };
    // Svelte sets onfinish after animate returns, so finishing waits a microtask.
    if (holding) held.push(animation);
    else queueMicrotask(() => finish(animation));
    return animation as unknown as Animation;
  } as typeof Element.prototype.animate;
  Element.prototype.getAnimations = function () {
    return [];
  };
}

/** Durations of the held animations still running. */
export function held_durations(): number[] {
  return held.filter((animation) => animation.playState === "running").map((animation) => animation.duration);
}

/** Finishes every held animation, and those that finishing them starts. */
export async function finish_held_animations(): Promise<void> {
  for (let round = 0; round < 10; ++round) {
    await Promise.resolve();
    const running = held.splice(0).filter((animation) => animation.playState === "running");
    if (running.length === 0 && round > 0) return;
    running.forEach(finish);
  }
}

/** The page's confirm during a view test: the answer it gives and the calls it got. */
export const page_confirm = {
  answer: true,
  mock: vi.fn(async (..._args: unknown[]) => page_confirm.answer),
};

/**
 * Set-up of one view test: the clock (Date only) stands at `now`, transitions run
 * on the stand-in, and the page's confirm agrees until the test says otherwise.
 */
export function start_view_test(now: Date): void {
  vi.useFakeTimers({ toFake: ["Date"] });
  vi.setSystemTime(now);
  stub_animations();
  page_confirm.answer = true;
  page_confirm.mock.mockClear();
  vi.stubGlobal("confirm", page_confirm.mock);
}

/** Undoes `start_view_test`. */
export function end_view_test(): void {
  vi.useRealTimers();
  vi.unstubAllGlobals();
}
