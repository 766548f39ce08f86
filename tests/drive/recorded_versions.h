#pragma once
#include <string>

#include "drive/records.h"
#include "tree.h"

namespace bramblebox::testing {

/// Stores `files` as version `id` of the drive at `drive_path` straight into
/// index.json (opening the drive first), with the given archive contents
/// written under their hashes. Makes it current when `make_current`. Lets the
/// tests set up any history, including entries no snapshot would record.
drive::Version store_version(const std::string& drive_path, const std::string& id, const drive::FilesMap& files,
                             bool make_current = false);

/// Writes `content` into the drive's archive and gives its hash.
std::string archive_content(const std::string& drive_path, const std::string& content);

/// The files map of a tree table: folders map to "", files to the hash of
/// their content (which is written into the drive's archive). Links are not
/// allowed here.
drive::FilesMap files_of(const std::string& drive_path, const Tree& tree);

/// Sets HOME to a temporary folder for the test's lifetime, and back after.
class TemporaryHome {
 public:
  TemporaryHome();
  ~TemporaryHome();
  const std::string& path() const { return home_.path(); }

 private:
  TempDir home_;
  std::string old_;
  bool had_old_ = false;
};

/// Runs a command line with /bin/sh; its standard output, and its exit status
/// in `status`.
std::string run_command(const std::string& command, int* status = nullptr);

}  // namespace bramblebox::testing
