/**
 * Reads a whole number from the leading part of a value the way a lenient
 * decimal parse does: blanks skipped, then an optional sign and the digits up
 * to the first other character, so "48 hours" gives 48 and 12.9 gives 12.
 * A number is cut to its whole part. Null when no number can be read (a missing
 * or empty value, or one that starts with a letter).
 */
export function leading_whole_number(value: unknown): number | null {
  if (typeof value === "number") return Number.isNaN(value) ? null : Math.trunc(value);
  if (typeof value !== "string") return null;
  const digits = /^\s*([+-]?\d+)/.exec(value);
  return digits ? Number.parseInt(digits[1], 10) : null;
}
