#pragma once
#include <string_view>

#include "drive/records.h"
#include "drive/result.h"
#include "drive/timestamp.h"

/// Retention by keep hours and the archive clean-up step.
namespace bramblebox::drive {

/// True when `version` is to be dropped: it is not `current` (by its own id
/// field), not kept, and its timestamp text is smaller, byte by byte, than the
/// cutoff written as timestamp text (a text that begins the other is smaller).
/// Timestamps in another form are compared as texts all the same.
bool is_expired_version(const Version& version, std::string_view current, UtcInstant cutoff);

/// Removes every expired version from `drive` for the cutoff `now` minus
/// keep_hours hours, then writes index.json, also when nothing expired. With
/// keep_hours null it changes and writes nothing. Fails with "Failed to
/// calculate cutoff date" (no standard-error line) or save_index's failures.
/// Archive files of removed versions stay. The caller holds the drive's lock.
Result<void> apply_retention(Drive& drive, UtcInstant now);
/// As above, with the clock's present time.
Result<void> apply_retention(Drive& drive);

/// The archive clean-up step: deletes nothing, since switching and previews
/// need every content a stored version refers to, and contents that only
/// expired versions used cost no more than disk space. Fails with "Failed to
/// read entry" after its standard-error line when the archive folder cannot be
/// inspected.
Result<void> prune_archive(const Drive& drive);

}  // namespace bramblebox::drive
