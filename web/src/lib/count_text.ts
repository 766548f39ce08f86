/** A count with its unit, in the plural unless the count is 1: "1 file", "0 files", "2 versions". */
export function count_text(count: number, unit: string): string {
  return `${count} ${unit}${count === 1 ? "" : "s"}`;
}
