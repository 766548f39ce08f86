/*
 * Manages preview copies of drive versions under the home folder: each copy's folder is named by a
 * key hashed from the drive's meta path and the version's content hash. make_preview_copy loads
 * the drive, looks up the version and restores its files from the archive into that folder.
 * remove_preview deletes one copy, and remove_previews clears them all.
 */
#include "drive/preview.h"

#include <sys/stat.h>

#include "drive/commands.h"
#include "drive/files.h"
#include "drive/home.h"
#include "drive/open.h"
#include "drive/paths.h"
#include "drive/report.h"
#include "drive/restore.h"
#include "drive/sha1.h"
#include "drive/snapshot.h"

namespace bramblebox::drive {

// Hashing the meta path with the content hash gives different drives different folders for the
// same content, while versions of one drive that share a hash share one copy.
std::string preview_key(const std::string& drive_path, const std::string& hash) {
  return sha1_hex(drive_meta_path(drive_path) + "/" + hash);
}

std::string previews_folder(const std::string& home) {
  return join_path(join_path(home, META_FOLDER_NAME), "previews");
}

std::string preview_copy_folder(const std::string& home, const std::string& key) {
  return join_path(join_path(previews_folder(home), key), "preview");
}

Result<std::string> make_preview_copy(const std::string& path, const std::string& version) {
  auto drive = load_drive(path);
  if (!drive) return fail(drive.error());
  const auto found = drive->index.versions.find(version);
  if (found == drive->index.versions.end()) return fail("Version not found");
  // The key uses the version's hash, not its id, so restoring writes into any copy already made
  // for that content.
  const std::string key = preview_key(drive->path, found->second.hash);
  auto home = home_folder();
  if (!home) return fail(home.error());
  const std::string copy = preview_copy_folder(*home, key);
  if (auto made = make_folders(copy); !made) return report("Failed to create preview folder", os_error(made.error()));
  if (auto restored = restore_entries(found->second.files, copy, drive->archive_path); !restored)
    return fail(restored.error());
  return copy;
}

Result<std::string> create_preview(const std::string& path, const std::string& version) {
  auto copy = make_preview_copy(path, version);
  if (!copy) return copy;
  // The folder is made first and then restored into, so an existing partial copy is completed
  // rather than refused.
  return to_valid_utf8(*copy);
}

Result<void> remove_preview(const std::string& drive_path, const std::string& hash) {
  const std::string key = preview_key(drive_path, hash);
  auto home = home_folder();
  if (!home) return fail(home.error());
  const std::string copy = preview_copy_folder(*home, key);
  struct stat info;
  // A copy that is not there is already gone, so this counts as success.
  if (stat(copy.c_str(), &info) != 0) return {};
  if (auto removed = remove_tree(copy); !removed)
    print_report("Failed to remove preview folder", "", os_error(removed.error()));
  return {};
}

Result<void> remove_previews() {
  auto home = home_folder();
  if (!home) return fail(home.error());
  const std::string folder = previews_folder(*home);
  struct stat info;
  // The whole previews folder is deleted when present and then made again empty, so callers always
  // find it existing.
  if (stat(folder.c_str(), &info) == 0) {
    if (auto removed = remove_tree(folder); !removed)
      return report("Failed to remove preview folder", os_error(removed.error()));
  }
  if (auto made = make_folders(folder); !made) return report("Failed to create preview folder", os_error(made.error()));
  return {};
}

}  // namespace bramblebox::drive
