import { describe, expect, it } from "vitest";
import { release_date } from "./release_date";

describe("release_date", () => {
  it.each([
    ["2025-01-17 09:30:00.0 +00:00:00", "2025-01-17T09:30:00.000Z"],
    ["2025-01-17 09:30:00.123456789 +00:00:00", "2025-01-17T09:30:00.123Z"],
    ["2024-02-29 23:59:59.5 +00:00:00", "2024-02-29T23:59:59.500Z"],
  ])("reads the updater's date %s as UTC", (text, iso) => {
    expect(release_date(text)?.toISOString()).toBe(iso);
  });

  it.each([[null], [undefined], [""], ["soon"], ["2025-13-45 99:00:00.0 +00:00:00"]])(
    "gives no date for %s",
    (text) => {
      expect(release_date(text)).toBeNull();
    },
  );
});
