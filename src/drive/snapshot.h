#pragma once
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "drive/archive_store.h"
#include "drive/records.h"
#include "drive/result.h"
#include "drive/walk.h"

/// Snapshots: the inventory of a drive folder as it is on disk, storing every
/// content the archive lacks on the way. A snapshot never writes index.json and
/// never changes the Drive it is given.
namespace bramblebox::drive {

/// The result of snapshot_files.
struct FilesSnapshot {
  /// SHA-1 of the compact `files` text.
  std::string hash;
  /// Id of the first stored version in key order, other than the current one,
  /// whose hash equals `hash`; absent when `unchanged`.
  std::optional<std::string> matching_version;
  /// Relative path -> content hash, "" for a folder.
  FilesMap files;
  /// True when the version under the index's `current` exists and has `hash`.
  bool unchanged = false;
};

/// The `files` map while a snapshot's workers fill it, behind one lock held
/// only for a single insert. A worker that fails abnormally while holding the
/// lock breaks it for good ("Mutex poisoned").
class SharedFiles {
 public:
  /// Adds the pair; a path given twice keeps the content given last.
  Result<void> insert(std::string_view relative, std::string_view content);
  /// Hands the whole map over once every worker is done.
  Result<FilesMap> take();

 private:
  std::mutex lock_;
  FilesMapBuilder files_;
  bool poisoned_ = false;
};

/// Takes the inventory of `drive`: walks its folder (links below the root not
/// followed, at most 10 folder handles, meta and ignored entries skipped with
/// their subtrees), hashes and archives the files on one worker per logical
/// processor, and compares the result with the stored versions. Blocks the
/// calling thread. Failures: "Drive path \"...\" does not exist" (nothing on
/// standard error), "Failed to create archive folder", "Failed to read entry",
/// "Failed to strip prefix", "Failed to read file", "Failed to write archive
/// file", "Mutex poisoned"; each reported one after its standard-error line.
Result<FilesSnapshot> snapshot_files(const Drive& drive);

/// The work for one walk entry: records a folder with "", a file (also through
/// a link) with its content hash after making sure the archive holds it, and
/// nothing for anything else or an entry gone since it was listed. A walk
/// error fails with "Failed to read entry". Called by snapshot's workers at
/// once.
Result<void> archive_entry(const Result<WalkEntry>& entry, std::string_view drive_path, ArchiveStore& archive,
                           SharedFiles& files);

/// A path component text as valid UTF-8: each invalid sequence (each maximal
/// part of a sequence that could begin a valid character) becomes U+FFFD.
std::string to_valid_utf8(std::string_view text);

}  // namespace bramblebox::drive
