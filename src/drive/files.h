#pragma once
#include <expected>
#include <string>
#include <string_view>

namespace bramblebox::drive {

/// Failures here carry the system's error number; callers turn it into their
/// report with os_error().
using SysResult = std::expected<void, int>;

/// Creates the folder and every missing parent (0777 before the file-creation
/// mask). A folder already there, also through a symbolic link, is fine.
SysResult make_folders(const std::string& path);

/// Reads the whole file at `path` (following symbolic links).
std::expected<std::string, int> read_file_bytes(const std::string& path);

/// How write_file_durably treats an existing file at the target path.
enum class Existing { Replace, Keep };

/// Writes `bytes` to a new temporary file in the target's folder, flushes it to
/// disk, then moves it to `path` in one step: with Replace it is renamed over
/// any old file; with Keep it takes the name only when nothing has it (an
/// existing file counts as success and stays unchanged). The temporary file is
/// removed on every failure, so readers only ever see a whole file. New files
/// get 0666 before the file-creation mask.
SysResult write_file_durably(const std::string& path, std::string_view bytes, Existing existing);

/// Deletes `path` with everything below it; a symbolic link is removed itself,
/// never followed. Stops at the first failure; what was deleted stays deleted.
SysResult remove_tree(const std::string& path);

/// The folder part of a path: everything before the final "/" (trailing "/"
/// dropped), "/" for a path directly below the root, "" for a bare name.
std::string parent_text(std::string_view path);

}  // namespace bramblebox::drive
