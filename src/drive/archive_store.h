#pragma once
#include <atomic>
#include <cstddef>
#include <expected>
#include <string>

#include "drive/result.h"

/// Writing contents into a drive's archive folder. A content is written under
/// a temporary name (".partial-" and a number unique among running writers)
/// in the archive folder and moved to its hash name only once all its bytes
/// are written, and never over a name that exists; so every file under a hash
/// name holds exactly the bytes of that hash. Temporary files that a killed
/// writer left behind are removed by remove_stale_temporaries.
namespace bramblebox::drive {

/// Prefix of the temporary names; content names are 40 hex digits, so the two
/// never meet.
inline constexpr std::string_view PARTIAL_PREFIX = ".partial-";

/// Files up to this size are read into memory once, hashed and, when their
/// content is missing, written from that buffer. Larger files are hashed as a
/// stream and copied as a stream only when their content is missing.
inline constexpr std::size_t WHOLE_READ_LIMIT = 4u << 20;

/// The archive folder of one snapshot. Thread-safe: store() is called by every
/// worker of the snapshot at once.
class ArchiveStore {
 public:
  /// Opens `archive_path`, which must exist. Fails with the system's error number.
  static std::expected<ArchiveStore, int> open(const std::string& archive_path);
  ArchiveStore(ArchiveStore&& other) noexcept;
  ArchiveStore& operator=(ArchiveStore&&) = delete;
  ~ArchiveStore();

  /// Hashes the regular file open at `fd` (read from its start; the caller
  /// keeps ownership) and makes sure the archive holds its content. Returns
  /// the content hash. `path` is the file's path for the failure line;
  /// `size_hint` its size when opened (the file is read to its end whatever
  /// the size is by then). Fails
  /// with "Failed to read file" or "Failed to write archive file", each after
  /// its standard-error line. When a large file changes while it is copied,
  /// the hash returned is that of the bytes actually copied, so the archive
  /// name always matches its content.
  Result<std::string> store(int fd, const std::string& path, std::size_t size_hint);

  /// True once this store has put a new content into the archive.
  bool stored_any() const { return stored_any_.load(std::memory_order_relaxed); }

  /// Removes temporary files older than ten minutes whose writer is gone (no
  /// writer holds their lock). Best effort: failures are ignored.
  void remove_stale_temporaries() const;

  const std::string& path() const { return path_; }

 private:
  ArchiveStore(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  bool has(const std::string& hash) const;
  Result<void> write_whole(const std::string& hash, const char* bytes, std::size_t size);
  Result<std::string> copy_stream(int fd, const std::string& path, const std::string& expected_hash);
  std::expected<std::pair<int, std::string>, int> create_temporary();
  Result<void> publish(int temp_fd, const std::string& temp_name, const std::string& hash);

  std::string path_;
  int fd_ = -1;
  std::atomic<bool> stored_any_{false};
};

/// Makes every archive file written so far durable: one sync of the file
/// system that holds the archive (file data and the names alike). Fails with
/// "Failed to write archive file" after its standard-error line.
Result<void> sync_archive(const std::string& archive_path);

}  // namespace bramblebox::drive
