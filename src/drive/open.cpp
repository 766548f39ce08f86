#include "drive/open.h"

#include <sys/stat.h>

#include "drive/files.h"
#include "drive/index_json.h"
#include "drive/paths.h"
#include "drive/report.h"
#include "drive/sha1.h"
#include "drive/utf8.h"

namespace bramblebox::drive {

namespace {

/// The stem of a file name: up to its last ".", unless that "." is the first
/// character (or there is none), when the whole name is its own stem.
std::string_view file_stem(std::string_view name) {
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return name;
  return name.substr(0, dot);
}

/// Keeps the bytes of an index.json that could not be read as an Index beside
/// it, under a name derived from their content, so that a later write of a
/// fresh index never discards the only copy of that history.
void keep_unreadable_index(const std::string& meta_path, std::string_view bytes) {
  std::string name = "index.json.unreadable-" + sha1_hex(bytes).substr(0, 12);
  std::string backup = join_path(meta_path, name);
  struct stat info;
  if (::lstat(backup.c_str(), &info) == 0) return;
  if (auto kept = write_file_durably(backup, bytes, Existing::Keep); !kept)
    print_report("Failed to keep a copy of the unreadable drive index", backup, os_error(kept.error()));
}

}  // namespace

std::string drive_meta_path(const std::string& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return join_path(path, META_FOLDER_NAME);
  // A regular file's path has no trailing "/" or "." (those would not resolve),
  // so its name is the text after the final "/".
  std::string_view text = path;
  std::size_t slash = text.rfind('/');
  std::string_view name = slash == std::string_view::npos ? text : text.substr(slash + 1);
  std::string folder_name = ".";
  folder_name.append(file_stem(name));
  folder_name.append(META_FOLDER_NAME);
  return join_path(parent_text(text), folder_name);
}

bool is_meta_path(std::string_view path) {
  // Bytes that are not valid UTF-8 never form ASCII characters, so the word is
  // found in the raw text exactly when it is found in its decoded form.
  return path.find(META_FOLDER_NAME) != std::string_view::npos;
}

bool is_ignored_file(std::string_view path) {
  std::string_view name = final_component(path);
  if (name.empty()) name = path;
  for (std::string_view ignored : IGNORED_FILE_NAMES)
    if (name == ignored) return true;
  return false;
}

Result<Drive> load_drive(const std::string& path) {
  if (path.empty()) return fail("Path is empty");
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return fail("Path " + quote_path(path) + " does not exist");

  Drive drive;
  drive.path = path;
  drive.meta_path = drive_meta_path(path);
  drive.index_path = join_path(drive.meta_path, "index.json");
  drive.archive_path = join_path(drive.meta_path, "archive");
  std::string id = sha1_hex(path);
  std::string_view name = final_component(path);

  if (::stat(drive.index_path.c_str(), &info) != 0) {
    if (auto made = make_folders(drive.meta_path); !made)
      return report("Failed to create drive meta folder", os_error(made.error()));
    if (name.empty()) return fail("Failed to derive drive name");
    drive.index = new_index();
    drive.index.id = std::move(id);
    drive.index.name = std::string(name);
    if (auto saved = save_index(drive.index, drive.index_path); !saved) return std::unexpected(saved.error());
  } else {
    auto file = read_file_padded(drive.index_path, INDEX_READ_PADDING);
    if (!file) return report("Failed to read drive metadata", os_error(file.error()));
    std::string_view bytes = file->view();
    if (!is_valid_utf8(bytes)) return report("Failed to read drive metadata", "stream did not contain valid UTF-8");
    if (auto index = read_index_padded(bytes)) {
      drive.index = std::move(*index);
    } else {
      keep_unreadable_index(drive.meta_path, bytes);
      drive.index = new_index();
    }
    drive.index.id = std::move(id);
    if (name.empty()) return fail("Failed to derive drive name");
    drive.index.name = std::string(name);
  }

  if (auto made = make_folders(drive.archive_path); !made)
    return report("Failed to create archive folder", os_error(made.error()));
  return drive;
}

}  // namespace bramblebox::drive
