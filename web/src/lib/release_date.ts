/**
 * Reads the release date of an update as the updater writes it, the day, a
 * blank, the time with a fraction and an offset with seconds
 * ("2025-01-17 09:30:00.0 +00:00:00"): the first blank becomes "T" and the
 * first " +00:00:00" becomes "+00:00", and the result is parsed as a date and
 * time. Answers null when the text is missing or does not give a valid date.
 */
export function release_date(date: string | null | undefined): Date | null {
  if (typeof date !== "string") return null;
  const parsed = new Date(date.replace(" ", "T").replace(" +00:00:00", "+00:00"));
  return Number.isNaN(parsed.getTime()) ? null : parsed;
}
