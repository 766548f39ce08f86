/*
 * Changes one drive's index under the drive lock: labeling a version, marking it kept, setting the
 * retention hours, or removing a version. Each command works on the Drive that with_drive_lock
 * hands it, saves the index, and returns that drive on success.
 */
#include "drive/commands.h"
#include "drive/index_json.h"
#include "drive/lock.h"
#include "drive/preview.h"
#include "drive/retention.h"

namespace bramblebox::drive {

namespace {

/// Looks the version up by its exact key, changes it and stores the index,
/// all under the drive's lock.
template <class Change>
Result<Drive> change_version(const std::string& path, const std::string& version, Change change) {
  return with_drive_lock(path, [&](Drive& drive) -> Result<Drive> {
    auto found = drive.index.versions.find(version);
    if (found == drive.index.versions.end()) return fail("Version not found");
    // The change lands only in memory at first; if the save fails, the error is returned instead
    // of the changed drive.
    change(found->second);
    if (auto saved = save_index(drive.index, drive.index_path); !saved) return fail(saved.error());
    return std::move(drive);
  });
}

}  // namespace

Result<Drive> set_version_label(const std::string& path, const std::string& version, const std::string& label) {
  return change_version(path, version, [&](Version& found) { found.label = label; });
}

Result<Drive> keep_version(const std::string& path, const std::string& version) {
  return change_version(path, version, [](Version& found) { found.keep = true; });
}

Result<Drive> set_keep_hours(const std::string& path, std::uint32_t hours) {
  return with_drive_lock(path, [&](Drive& drive) -> Result<Drive> {
    drive.index.keep_hours = hours;
    // Stored before the retention step, which may fail on a cutoff it cannot compute.
    if (auto saved = save_index(drive.index, drive.index_path); !saved) return fail(saved.error());
    // If retention fails, the new hours stay saved while the command still reports failure.
    if (auto retained = apply_retention(drive); !retained) return fail(retained.error());
    return std::move(drive);
  });
}

Result<Drive> remove_version(const std::string& path, const std::string& version) {
  return with_drive_lock(path, [&](Drive& drive) -> Result<Drive> {
    auto found = drive.index.versions.find(version);
    if (found == drive.index.versions.end()) return fail("Version not found");
    // Both checks come before any change, so an unknown id or the current id leaves the drive as
    // it was.
    if (version == drive.index.current) return fail("Cannot remove the current version");
    if (auto pruned = prune_archive(drive); !pruned) return fail(pruned.error());
    if (auto removed = remove_preview(drive.path, found->second.hash); !removed) return fail(removed.error());
    // The entry is erased only after the archive and preview steps succeed; a failure in either
    // returns with the index unchanged.
    drive.index.versions.erase(found);
    if (auto saved = save_index(drive.index, drive.index_path); !saved) return fail(saved.error());
    return std::move(drive);
  });
}

}  // namespace bramblebox::drive
