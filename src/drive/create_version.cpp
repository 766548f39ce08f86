#include "drive/archive_store.h"
#include "drive/commands.h"
#include "drive/index_json.h"
#include "drive/lock.h"
#include "drive/open.h"
#include "drive/retention.h"
#include "drive/snapshot.h"
#include "drive/timestamp.h"
#include "drive/version_id.h"

namespace bramblebox::drive {

Result<Drive> create_new_version(const std::string& path, const std::string& author,
                                 const std::optional<std::string>& label) {
  // The snapshot runs inside the lock too, so a change stored by another
  // command while the folder is read is never overwritten by this write.
  return with_drive_lock(path, [&](Drive& drive) -> Result<Drive> {
    if (auto retained = apply_retention(drive); !retained) return std::unexpected(retained.error());
    if (auto pruned = prune_archive(drive); !pruned) return std::unexpected(pruned.error());
    auto snapshot = snapshot_files(drive);
    if (!snapshot) return std::unexpected(snapshot.error());
    Index& index = drive.index;
    if (snapshot->unchanged) return drive;
    if (snapshot->matching_version) {
      index.current = *snapshot->matching_version;
      if (auto saved = save_index(index, drive.index_path); !saved) return std::unexpected(saved.error());
      return drive;
    }

    Version version;
    version.id = next_version_id(index.current, index.versions);
    version.files = std::move(snapshot->files);
    version.hash = std::move(snapshot->hash);
    version.keep = false;
    version.label = label;
    version.author = author;
    version.timestamp = timestamp_text(utc_now());
    // The contents the new version names, also those another snapshot stored
    // meanwhile, are on disk before index.json names them.
    if (auto synced = sync_archive(drive.archive_path); !synced) return std::unexpected(synced.error());
    std::string id = version.id;
    index.versions.insert_or_assign(id, std::move(version));
    index.current = std::move(id);
    if (auto saved = save_index(index, drive.index_path); !saved) return std::unexpected(saved.error());
    return drive;
  });
}

Result<bool> check_create_new_version(const std::string& path) {
  auto drive = load_drive(path);
  if (!drive) return std::unexpected(drive.error());
  auto snapshot = snapshot_files(*drive);
  if (!snapshot) return std::unexpected(snapshot.error());
  return !snapshot->matching_version && !snapshot->unchanged;
}

}  // namespace bramblebox::drive
