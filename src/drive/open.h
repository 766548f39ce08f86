#pragma once
#include <string>
#include <string_view>

#include "drive/records.h"
#include "drive/result.h"

namespace bramblebox::drive {

inline constexpr std::string_view META_FOLDER_NAME = ".bramblebox";
inline constexpr std::string_view IGNORED_FILE_NAMES[] = {".DS_Store", "Thumbs.db"};

/// Opens the drive at `path`: checks the path, creates the meta folder with a
/// fresh index.json when missing, reads index.json otherwise, makes sure the
/// archive folder exists. Takes no lock.
Result<Drive> load_drive(const std::string& path);

/// The meta folder of a drive path (folder: PATH/.bramblebox; regular file:
/// PARENT/.STEM.bramblebox). Never fails.
std::string drive_meta_path(const std::string& path);

/// True when any component of the path contains ".bramblebox". Text only.
bool is_meta_path(std::string_view path);

/// True when the final component is one of IGNORED_FILE_NAMES. Text only.
bool is_ignored_file(std::string_view path);

}  // namespace bramblebox::drive
