#pragma once
#include <string>

#include "drive/records.h"
#include "drive/result.h"

namespace bramblebox::drive {

/// True for an entry of a version's `files` that may be written out: a usable
/// relative path (no "..", not absolute) that names nothing in a meta folder,
/// and either "" (a folder) or a content hash. Every other entry is skipped by every reader of a version.
bool is_usable_entry(std::string_view key, std::string_view value);

/// Writes the usable entries of `files` below `root`, in key order: the parent
/// folder of each destination is made; a folder entry is made whatever stands
/// there; a file entry is copied from `archive_path` joined with its hash only
/// when nothing stands at the destination (following links), so present files
/// and folders are never replaced. Destinations are `root` joined with the key
/// as text. The first failure ends the restore with its message ("Failed to
/// get parent directory", "Failed to create directory", "Failed to copy file",
/// the last two reported on standard error); what was made before it stays.
Result<void> restore_entries(const FilesMap& files, const std::string& root, const std::string& archive_path);

}  // namespace bramblebox::drive
