import { afterEach, describe, expect, it, vi } from "vitest";
import { relative_time } from "./time";

const NOW = Date.parse("2026-03-10T12:00:00Z");
const S = 1000;
const MIN = 60 * S;
const H = 60 * MIN;
const D = 24 * H;

afterEach(() => vi.useRealTimers());

describe("relative_time", () => {
  it.each([
    [20 * S, "just now"],
    [29 * S, "just now"],
    [45 * S, "1 minute ago"],
    [40 * MIN, "40 minutes ago"],
    [59 * MIN + 29 * S, "59 minutes ago"],
    [59 * MIN + 40 * S, "1 hour ago"],
    [23 * H + 29 * MIN, "23 hours ago"],
    [23 * H + 40 * MIN, "1 day ago"],
    [6 * D, "6 days ago"],
    [7 * D, "1 week ago"],
    [26 * D, "4 weeks ago"],
    [27 * D, "1 month ago"],
    [349 * D, "11 months ago"],
    [351 * D, "1 year ago"],
    [3 * 365 * D, "3 years ago"],
    [-10 * S, "in a moment"],
    [-2 * H, "in 2 hours"],
  ])("%d ms ago reads %s", (elapsed, text) => {
    vi.useFakeTimers({ now: NOW });
    expect(relative_time(new Date(NOW - elapsed))).toBe(text);
  });
});
