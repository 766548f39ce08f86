import TimeAgo from "javascript-time-ago";
import en from "javascript-time-ago/locale/en";

// The one relative-time formatter of the interface, in its default style.
TimeAgo.addDefaultLocale(en);
const formatter = new TimeAgo("en-US");

/** How long ago (or ahead) `date` is, such as "just now", "5 minutes ago" or "in 2 hours". */
export function relative_time(date: Date | number): string {
  return formatter.format(date);
}
