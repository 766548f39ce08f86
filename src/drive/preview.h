#pragma once
#include <string>

#include "drive/result.h"

namespace bramblebox::drive {

/// The name of a content's preview copy folder: the SHA-1, in lower-case hex,
/// of drive_meta_path(drive_path) + "/" + hash. The drive path is used exactly
/// as the command received it.
std::string preview_key(const std::string& drive_path, const std::string& hash);

/// HOME/.bramblebox/previews, the folder that holds every preview copy.
std::string previews_folder(const std::string& home);

/// HOME/.bramblebox/previews/KEY/preview, one content's copy.
std::string preview_copy_folder(const std::string& home, const std::string& key);

/// create_preview's work: makes or completes the copy of `version` and gives
/// its folder's path as the file system knows it (create_preview answers the
/// same path as UTF-8 text). Failures as create_preview answers them.
Result<std::string> make_preview_copy(const std::string& path, const std::string& version);

/// Deletes the preview copy of `hash` of the drive at `drive_path`, if there is
/// one (links inside are removed, not followed); the KEY folder stays. Fails
/// only with "Failed to get home directory"; a copy that cannot be deleted
/// writes "Failed to remove preview folder: CAUSE" and counts as success.
Result<void> remove_preview(const std::string& drive_path, const std::string& hash);

}  // namespace bramblebox::drive
