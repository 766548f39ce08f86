/*
 * Drops versions older than a drive's keep-hours window from its index and saves the index; the
 * archive step only checks that the archive folder can be inspected.
 */
#include "drive/retention.h"

#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <vector>

#include "drive/index_json.h"
#include "drive/report.h"
#include "drive/walk.h"

namespace bramblebox::drive {

bool is_expired_version(const Version& version, std::string_view current, UtcInstant cutoff) {
  return version.id != current && !version.keep && version.timestamp < timestamp_text(cutoff);
}

Result<void> apply_retention(Drive& drive, UtcInstant now) {
  if (!drive.index.keep_hours) return {};
  auto cutoff = hours_before(now, *drive.index.keep_hours);
  if (!cutoff) return std::unexpected(cutoff.error());
  std::vector<std::string> expired;
  // Keys are collected first and erased in a second loop, because erasing from the map while
  // iterating it would invalidate the loop's iterator.
  for (const auto& [key, version] : drive.index.versions)
    if (is_expired_version(version, drive.index.current, *cutoff)) expired.push_back(key);
  for (const auto& key : expired) drive.index.versions.erase(key);
  return save_index(drive.index, drive.index_path);
}

Result<void> apply_retention(Drive& drive) { return apply_retention(drive, utc_now()); }

Result<void> prune_archive(const Drive& drive) {
  struct stat info;
  if (::stat(drive.archive_path.c_str(), &info) != 0)
    return report("Failed to read entry", walk_error_text(drive.archive_path, errno));
  return {};
}

}  // namespace bramblebox::drive
