#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "drive/result.h"
#include "shell/services/service_calls.h"

namespace bramblebox::shell {

/// What fs|lstat tells of a path, the link itself for a symbolic link.
struct FileStatus {
  bool is_file = false;
  bool is_directory = false;
  bool is_symlink = false;
  std::uint64_t size = 0;
  std::optional<std::int64_t> mtime_ms;  // last change, milliseconds since the epoch
};

/// True when something is at `path` (symbolic links followed: a dangling link
/// is not there). Fails for errors other than a missing path or component.
Result<bool> file_exists(const std::string& path);

/// The status of `path` without following a final symbolic link.
Result<FileStatus> file_lstat(const std::string& path);

/// {"isFile":..,"isDirectory":..,"isSymlink":..,"size":N,"mtime":MS|null}
std::string file_status_json(const FileStatus& status);

/// The whole content of the regular file at `path` (links followed). Anything
/// but a regular file fails without being opened for long (a named pipe is
/// never waited on).
Result<std::string> read_text_file(const std::string& path);

/// Replaces the file at `path` with `data` in one step: the bytes go to a new
/// file beside it, flushed to disk, which is then renamed over the old one, so
/// readers see the old or the new content, never a part. Missing parent folders
/// are created. A symbolic link at `path` is followed: the file it leads to is
/// written, so the file changed is the one the shell's scope check resolved.
Result<void> write_text_file(const std::string& path, std::string_view data);

/// The file service's page operations, plugged in by the shell beside
/// service_operations(); each takes {"path"} (the key the shell's scope check
/// reads), write_text_file also {"data"}:
///   fs|exists -> boolean; fs|lstat -> file_status_json;
///   fs|read_text_file -> text; fs|write_text_file -> null.
/// They run on the calling thread: the page's files are small.
std::span<const ServiceOperation> file_operations();

}  // namespace bramblebox::shell
