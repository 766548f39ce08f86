#include "drive/restore.h"

#include <sys/stat.h>

#include "drive/file_copy.h"
#include "drive/files.h"
#include "drive/open.h"
#include "drive/paths.h"
#include "drive/report.h"

namespace bramblebox::drive {

bool is_usable_entry(std::string_view key, std::string_view value) {
  // A key naming the meta folder is never written: the archive trusts every
  // file under a content name, and no snapshot records such keys.
  return is_usable_relative_path(key) && !is_meta_path(key) && (value.empty() || is_content_hash(value));
}

Result<void> restore_entries(const FilesMap& files, const std::string& root, const std::string& archive_path) {
  // Entries in key order come folder by folder; a parent just made needs no
  // second look.
  std::string made_parent;
  for (const auto& [key, value] : files) {
    if (!is_usable_entry(key, value)) continue;
    const std::string destination = join_path(root, key);
    std::string parent = parent_text(destination);
    if (parent.empty()) return fail("Failed to get parent directory");
    if (parent != made_parent) {
      if (auto made = make_folders(parent); !made)
        return report_path("Failed to create directory", parent, os_error(made.error()));
      made_parent = std::move(parent);
    }
    if (value.empty()) {
      if (auto made = make_folders(destination); !made)
        return report_path("Failed to create directory", destination, os_error(made.error()));
      continue;
    }
    struct stat info;
    if (stat(destination.c_str(), &info) == 0) continue;
    const std::string source = join_path(archive_path, value);
    if (auto copied = copy_file_with_mode(source, destination); !copied)
      return report_copy(source, destination, copied.error());
  }
  return {};
}

}  // namespace bramblebox::drive
