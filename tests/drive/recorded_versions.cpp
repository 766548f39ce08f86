/*
 * Setup helpers that build drive history without taking snapshots. Content is written into the
 * drive archive under its SHA-1 hex, tree tables turn into files maps, and versions go straight
 * into the drive's index file. TemporaryHome swaps HOME for a scratch folder and restores it
 * afterwards, and run_command collects a shell command's output. Setup failures throw
 * std::runtime_error instead of returning results.
 */
#include "recorded_versions.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "drive/index_json.h"
#include "drive/open.h"
#include "drive/paths.h"
#include "drive/sha1.h"

namespace bramblebox::testing {

std::string archive_content(const std::string& drive_path, const std::string& content) {
  auto drive = drive::load_drive(drive_path);
  if (!drive) throw std::runtime_error(drive.error());
  std::string hash = drive::sha1_hex(content);
  // Equal content always gets the same name, so storing it again rewrites the same bytes.
  write_file(drive::join_path(drive->archive_path, hash), content);
  return hash;
}

drive::FilesMap files_of(const std::string& drive_path, const Tree& tree) {
  drive::FilesMap files;
  for (const TreeEntry& entry : tree) {
    // A trailing "/" marks a folder: "docs/" becomes key "docs" with an empty hash.
    if (!entry.path.empty() && entry.path.back() == '/') {
      files.insert_or_assign(entry.path.substr(0, entry.path.size() - 1), "");
    } else {
      if (entry.content.starts_with("->")) throw std::runtime_error("links have no archive form");
      files.insert_or_assign(entry.path, archive_content(drive_path, entry.content));
    }
  }
  return files;
}

drive::Version store_version(const std::string& drive_path, const std::string& id, const drive::FilesMap& files,
                             bool make_current) {
  auto drive = drive::load_drive(drive_path);
  if (!drive) throw std::runtime_error(drive.error());
  drive::Version version;
  version.id = id;
  version.files = files;
  // Hashing the files text gives versions with equal maps equal hashes, which the preview tests
  // depend on to share a copy folder.
  version.hash = drive::sha1_hex(drive::write_files_text(files));
  version.author = "tester";
  version.timestamp = "2020-01-01T00:00:00+00:00";
  // An existing version with this id is replaced.
  drive->index.versions[id] = version;
  if (make_current) drive->index.current = id;
  if (auto saved = drive::save_index(drive->index, drive->index_path); !saved) throw std::runtime_error(saved.error());
  return version;
}

TemporaryHome::TemporaryHome() {
  // had_old_ records separately whether HOME existed, so the destructor can unset a HOME that was
  // absent instead of setting it to empty text.
  if (const char* old = std::getenv("HOME")) {
    old_ = old;
    had_old_ = true;
  }
  ::setenv("HOME", home_.path().c_str(), 1);
}

TemporaryHome::~TemporaryHome() {
  if (had_old_) ::setenv("HOME", old_.c_str(), 1);
  else ::unsetenv("HOME");
}

std::string run_command(const std::string& command, int* status) {
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) throw std::runtime_error("popen " + command);
  std::string out;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  int result = ::pclose(pipe);
  // This is pclose's raw wait status, not a decoded exit code.
  if (status) *status = result;
  return out;
}

}  // namespace bramblebox::testing
