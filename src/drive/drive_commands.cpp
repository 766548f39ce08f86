/*
 * Drive commands that need little beyond opening the drive: reading it, adding a warning, and
 * deleting its meta folder.
 */
#include "drive/commands.h"
#include "drive/files.h"
#include "drive/lock.h"
#include "drive/open.h"
#include "drive/report.h"

namespace bramblebox::drive {

Result<Drive> get_drive(const std::string& path) { return load_drive(path); }

Result<Drive> set_warning(const std::string& path, const std::string& warning) {
  auto drive = load_drive(path);
  // The warning goes only into the returned drive; nothing is saved here.
  if (drive) drive->index.warnings.push_back(warning);
  return drive;
}

Result<void> remove_drive(const std::string& path) {
  // Held under the drive lock, like the commands that change the drive.
  return with_drive_lock(path, [](Drive& drive) -> Result<void> {
    if (auto removed = remove_tree(drive.meta_path); !removed)
      return report("Failed to remove drive meta folder", os_error(removed.error()));
    return {};
  });
}

}  // namespace bramblebox::drive
