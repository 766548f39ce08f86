/*
 * Keeps file contents in a drive's archive folder, each under the SHA-1 hex of its bytes, for all
 * snapshot worker threads at once. store reads a file into a per-thread buffer. Up to
 * WHOLE_READ_LIMIT it hashes that buffer and writes it through write_whole when the name is
 * absent. A larger file is hashed as a stream; when its name is absent, copy_stream copies it and
 * hashes it again. Both writers go through create_temporary and then publish, and every name
 * resolves against the folder descriptor taken at open, while stored_any_ records across threads
 * whether anything new was published.
 */
#include "drive/archive_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <utility>
#include <memory>
#include <stdexcept>

#include "drive/files.h"
#include "drive/paths.h"
#include "drive/report.h"
#include "drive/sha1.h"

namespace bramblebox::drive {
namespace {

// Smallest read buffer; reserve never shrinks it, so one buffer serves a run of small files.
constexpr std::size_t kMinBuffer = 64u << 10;
constexpr std::size_t kStreamChunk = 1u << 20;
constexpr std::time_t kStaleSeconds = 600;

/// One reusable read buffer per worker thread, so a snapshot of many files
/// allocates once per thread, not once per file.
struct ThreadBuffer {
  std::unique_ptr<char[]> data;
  std::size_t capacity = 0;

  void reserve(std::size_t size) {
    if (size <= capacity) return;
    data = std::make_unique_for_overwrite<char[]>(size);
    capacity = size;
  }
  // Keeps the first `used` bytes.
  void grow(std::size_t size, std::size_t used) {
    auto bigger = std::make_unique_for_overwrite<char[]>(size);
    std::copy_n(data.get(), used, bigger.get());
    data = std::move(bigger);
    capacity = size;
  }
};

ThreadBuffer& thread_buffer() {
  thread_local ThreadBuffer buffer;
  return buffer;
}

// Retries only reads cut short by a signal; a short count is returned as is, and -1 leaves errno
// set for the caller.
ssize_t read_some(int fd, char* into, std::size_t size) {
  while (true) {
    ssize_t n = ::read(fd, into, size);
    if (n >= 0 || errno != EINTR) return n;
  }
}


}  // namespace

// O_PATH gives a descriptor usable only as the anchor of the *at calls; a missing path or a
// non-folder fails with that errno.
std::expected<ArchiveStore, int> ArchiveStore::open(const std::string& archive_path) {
  int fd = ::open(archive_path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno);
  return ArchiveStore(archive_path, fd);
}

ArchiveStore::ArchiveStore(ArchiveStore&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)), stored_any_(other.stored_any()) {}

ArchiveStore::~ArchiveStore() {
  if (fd_ >= 0) ::close(fd_);
}

bool ArchiveStore::has(const std::string& hash) const {
  struct stat info;
  return ::fstatat(fd_, hash.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
}

// Names are the prefix, the process id, "-" and a process-wide counter, e.g. ".partial-4242-7";
// O_EXCL turns a taken name into EEXIST, and any other error ends the attempts at once.
std::expected<std::pair<int, std::string>, int> ArchiveStore::create_temporary() {
  static std::atomic<unsigned long long> counter{0};
  const std::string stem = std::string(PARTIAL_PREFIX) + std::to_string(::getpid()) + "-";
  int error = EEXIST;
  // A name left by an earlier process with the same id is skipped.
  for (int attempt = 0; attempt < 1000 && error == EEXIST; ++attempt) {
    std::string name = stem + std::to_string(counter.fetch_add(1, std::memory_order_relaxed));
    int fd = ::openat(fd_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      // Held until the file has its final name, so clean-up never takes it.
      ::flock(fd, LOCK_EX | LOCK_NB);
      return std::pair{fd, std::move(name)};
    }
    error = errno;
  }
  return std::unexpected(error);
}

// Takes ownership of temp_fd and closes it on every path; the temporary name is gone afterwards
// whether publishing succeeded or not.
Result<void> ArchiveStore::publish(int temp_fd, const std::string& temp_name, const std::string& hash) {
  // With RENAME_NOREPLACE an existing hash name makes this fail with EEXIST instead of being
  // overwritten.
  int status = ::renameat2(fd_, temp_name.c_str(), fd_, hash.c_str(), RENAME_NOREPLACE);
  int error = status == 0 ? 0 : errno;
  if (status != 0 && (error == EINVAL || error == ENOSYS || error == EOPNOTSUPP)) {
    // File systems without the no-replace rename: a hard link never replaces either.
    status = ::linkat(fd_, temp_name.c_str(), fd_, hash.c_str(), 0);
    error = status == 0 ? 0 : errno;
    if (status == 0) ::unlinkat(fd_, temp_name.c_str(), 0);
  }
  if (status == 0) {
    stored_any_.store(true, std::memory_order_relaxed);
    ::close(temp_fd);
    return {};
  }
  ::unlinkat(fd_, temp_name.c_str(), 0);
  ::close(temp_fd);
  // Another writer stored the same content first: its bytes are the same.
  if (error == EEXIST) return {};
  return report_path("Failed to write archive file", join_path(path_, hash), os_error(error));
}

Result<void> ArchiveStore::write_whole(const std::string& hash, const char* bytes, std::size_t size) {
  auto temp = create_temporary();
  if (!temp) return report_path("Failed to write archive file", join_path(path_, hash), os_error(temp.error()));
  auto [fd, name] = std::move(*temp);
  if (int error = write_all(fd, std::string_view(bytes, size)); error != 0) {
    ::unlinkat(fd_, name.c_str(), 0);
    ::close(fd);
    return report_path("Failed to write archive file", join_path(path_, hash), os_error(error));
  }
  return publish(fd, name, hash);
}

// Second pass over a large file that store has already hashed to its end: rewinds, copies while
// hashing again and publishes under that new hash; expected_hash names the file only in failure
// lines.
Result<std::string> ArchiveStore::copy_stream(int fd, const std::string& path, const std::string& expected_hash) {
  if (::lseek(fd, 0, SEEK_SET) < 0) return report_path("Failed to read file", path, os_error(errno));
  auto temp = create_temporary();
  if (!temp)
    return report_path("Failed to write archive file", join_path(path_, expected_hash), os_error(temp.error()));
  auto [temp_fd, name] = std::move(*temp);
  auto abandon = [&] {
    ::unlinkat(fd_, name.c_str(), 0);
    ::close(temp_fd);
  };
  ThreadBuffer& buffer = thread_buffer();
  // Keeps any larger buffer left by store, so a read may take up to WHOLE_READ_LIMIT + 1 bytes.
  buffer.reserve(kStreamChunk);
  Sha1Stream copied;
  while (true) {
    ssize_t n = read_some(fd, buffer.data.get(), buffer.capacity);
    if (n < 0) {
      int error = errno;
      abandon();
      return report_path("Failed to read file", path, os_error(error));
    }
    if (n == 0) break;
    copied.update(buffer.data.get(), static_cast<std::size_t>(n));
    if (int error = write_all(temp_fd, std::string_view(buffer.data.get(), static_cast<std::size_t>(n))); error != 0) {
      abandon();
      return report_path("Failed to write archive file", join_path(path_, expected_hash), os_error(error));
    }
  }
  // The name is the hash of exactly the bytes written, even if the file was
  // changed since it was first hashed.
  std::string hash = copied.hex();
  if (auto published = publish(temp_fd, name, hash); !published) return std::unexpected(published.error());
  return hash;
}

// The buffer holds the hint plus one byte, at least 64 KiB and at most WHOLE_READ_LIMIT + 1: a 10
// KiB hint gets 64 KiB, 100 KiB gets 100 KiB + 1, 10 MiB gets 4 MiB + 1.
Result<std::string> ArchiveStore::store(int fd, const std::string& path, std::size_t size_hint) {
  ThreadBuffer& buffer = thread_buffer();
  buffer.reserve(std::max(kMinBuffer, std::min(size_hint, WHOLE_READ_LIMIT) + 1));

  // Read up to one byte past the limit: a file that ends before is whole.
  std::size_t used = 0;
  bool at_end = false;
  // A file of exactly 4 MiB leaves used at 4 MiB, within the limit, and the next read returns 0,
  // so it is whole; a 5 MiB file fills all 4 MiB + 1 bytes, used passes the limit, and it takes
  // the streaming path.
  while (!at_end && used <= WHOLE_READ_LIMIT) {
    if (used == buffer.capacity) buffer.grow(std::min(buffer.capacity * 2, WHOLE_READ_LIMIT + 1), used);
    ssize_t n = read_some(fd, buffer.data.get() + used, buffer.capacity - used);
    if (n < 0) return report_path("Failed to read file", path, os_error(errno));
    if (n == 0) at_end = true;
    used += static_cast<std::size_t>(n);
  }
  if (at_end) {
    std::string hash = sha1_hex(std::string_view(buffer.data.get(), used));
    if (!has(hash))
      if (auto written = write_whole(hash, buffer.data.get(), used); !written) return std::unexpected(written.error());
    return hash;
  }

  // Continues the hash from the bytes already read; the file offset is where the first loop
  // stopped.
  Sha1Stream streamed;
  streamed.update(buffer.data.get(), used);
  while (true) {
    ssize_t n = read_some(fd, buffer.data.get(), buffer.capacity);
    if (n < 0) return report_path("Failed to read file", path, os_error(errno));
    if (n == 0) break;
    streamed.update(buffer.data.get(), static_cast<std::size_t>(n));
  }
  std::string hash = streamed.hex();
  // Present content costs one read of the file; only absent content is read a second time.
  if (has(hash)) return hash;
  return copy_stream(fd, path, hash);
}

// Lists through a second, readable descriptor because fd_ is O_PATH and cannot be read as a
// folder.
void ArchiveStore::remove_stale_temporaries() const {
  int list_fd = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (list_fd < 0) return;
  DIR* dir = ::fdopendir(list_fd);
  if (!dir) {
    ::close(list_fd);
    return;
  }
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  while (dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (!name.starts_with(PARTIAL_PREFIX)) continue;
    struct stat info;
    if (::fstatat(list_fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) continue;
    // With now at 10,000 s, a file modified at 9,500 s is kept (9,500 > 9,400), while one modified
    // at 9,300 s goes on to the lock test.
    if (info.st_mtim.tv_sec > now.tv_sec - kStaleSeconds) continue;
    // Opened without blocking or following a link; the device and inode check below makes sure the
    // locked file is the one just examined, not one that took its name since.
    int fd = ::openat(list_fd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat held;
    // A writer still at work holds the lock; only an abandoned file is free.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &held) == 0 && held.st_ino == info.st_ino &&
        held.st_dev == info.st_dev)
      ::unlinkat(list_fd, entry->d_name, 0);
    ::close(fd);
  }
  ::closedir(dir);
}

Result<void> sync_archive(const std::string& archive_path) {
  int fd = ::open(archive_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return report_path("Failed to write archive file", archive_path, os_error(errno));
  int status = ::syncfs(fd);
  // Saved before close can overwrite errno.
  int error = errno;
  ::close(fd);
  if (status != 0) return report_path("Failed to write archive file", archive_path, os_error(error));
  return {};
}

}  // namespace bramblebox::drive
