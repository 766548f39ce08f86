import { describe, expect, it } from "vitest";
import { day_heading, day_key, group_by_day, type DatedVersion } from "./day_groups";

// Local times, so the cases hold in every time zone.
const NOW = new Date(2024, 11, 15, 12, 0, 0);
const HOUR = 3_600_000;

function version(id: string, timestamp: Date, keep = false): DatedVersion {
  return { id, keep, timestamp };
}

function hours_ago(hours: number): Date {
  return new Date(NOW.getTime() - hours * HOUR);
}

function shown_ids(groups: Map<number, Map<string, DatedVersion>>): string[][] {
  return [...groups.values()].map((group) => [...group.keys()]);
}

describe("retention filter", () => {
  it.each([
    { case: "unkept, not current, older than keep hours", v: version("2", hours_ago(25)), shown: false },
    { case: "kept, same age", v: version("2", hours_ago(25), true), shown: true },
    { case: "current, however old", v: version("1", hours_ago(24 * 400)), shown: true },
    { case: "unkept, exactly keep hours old", v: version("2", hours_ago(24)), shown: true },
    { case: "unkept, a fraction past keep hours", v: version("2", hours_ago(24.01)), shown: false },
  ])("$case: shown $shown", ({ v, shown }) => {
    const groups = group_by_day([v], "1", 24, NOW);
    expect(shown_ids(groups).flat()).toEqual(shown ? [v.id] : []);
  });

  it("gives no group to a day whose versions are all hidden", () => {
    const versions = [version("3", hours_ago(1)), version("2", hours_ago(60)), version("1", hours_ago(61))];
    expect(shown_ids(group_by_day(versions, "3", 24, NOW))).toEqual([["3"]]);
  });
});

describe("grouping by local day", () => {
  it("splits at local midnight and keeps the walk order in groups and between them", () => {
    const versions = [
      version("5", new Date(2024, 11, 15, 0, 1)),
      version("4", new Date(2024, 11, 14, 23, 59)),
      version("3", new Date(2024, 11, 12, 18, 0)),
      version("2", new Date(2024, 11, 12, 9, 30)),
      version("1", new Date(2024, 11, 11, 23, 0)),
    ];
    const groups = group_by_day(versions, "5", 720, NOW);
    expect(shown_ids(groups)).toEqual([["5"], ["4"], ["3", "2"], ["1"]]);
    const headings = [...groups.keys()].map((key) => day_heading(key, NOW));
    expect(headings.slice(0, 2)).toEqual(["Today", "Yesterday"]);
    expect(headings[2]).toBe(new Date(2024, 11, 12).toLocaleDateString());
    expect(headings[3]).toBe(new Date(2024, 11, 11).toLocaleDateString());
  });

  it("counts yesterday by calendar day across a month and a year boundary", () => {
    const new_year = new Date(2025, 0, 1, 0, 30);
    expect(day_heading(day_key(new Date(2024, 11, 31, 23, 59)), new_year)).toBe("Yesterday");
    expect(day_heading(day_key(new Date(2024, 11, 30, 23, 59)), new_year)).toBe(
      new Date(2024, 11, 30).toLocaleDateString(),
    );
  });
});
