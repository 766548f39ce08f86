// Versions of a drive grouped by the local calendar day they were recorded on,
// with the retention rule of the drive layer applied, so that versions due for
// deletion are hidden before the next deletion runs.

const MS_PER_HOUR = 3_600_000;

/** What grouping reads of a version. */
export interface DatedVersion {
  id: string;
  keep: boolean;
  timestamp: Date;
}

/** The local calendar day of `time`: its local midnight, in milliseconds since the epoch. */
export function day_key(time: Date): number {
  return new Date(time.getFullYear(), time.getMonth(), time.getDate()).getTime();
}

/**
 * True when retention deletes the version: not kept, not the current one, and
 * older than `keep_hours` (ages are fractions of hours).
 */
export function is_expired(version: DatedVersion, current: string, keep_hours: number, now: Date): boolean {
  const age_hours = (now.getTime() - version.timestamp.getTime()) / MS_PER_HOUR;
  return !version.keep && version.id !== current && age_hours > keep_hours;
}

/**
 * Groups `versions` (walked in the given order, newest first) by day key; groups
 * keep the order their keys first appear in, versions the walk order. Expired
 * versions are left out, and a day without a shown version gets no group.
 */
export function group_by_day<V extends DatedVersion>(
  versions: Iterable<V>,
  current: string,
  keep_hours: number,
  now: Date,
): Map<number, Map<string, V>> {
  const groups = new Map<number, Map<string, V>>();
  for (const version of versions) {
    if (is_expired(version, current, keep_hours, now)) continue;
    const key = day_key(version.timestamp);
    let group = groups.get(key);
    if (!group) {
      group = new Map();
      groups.set(key, group);
    }
    group.set(version.id, version);
  }
  return groups;
}

/**
 * Heading of a day group: "Today", "Yesterday" (one calendar day before today),
 * else the day in the system locale's default short date form.
 */
export function day_heading(key: number, now: Date): string {
  if (key === day_key(now)) return "Today";
  const yesterday = new Date(now.getFullYear(), now.getMonth(), now.getDate() - 1);
  if (key === day_key(yesterday)) return "Yesterday";
  return new Date(key).toLocaleDateString();
}
