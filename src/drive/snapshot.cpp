/*
 * Takes a drive's inventory. A directory walk feeds entries to parallel workers, and for each
 * entry archive_entry produces a relative path with either "" for a folder or a content hash,
 * storing the file's content in the archive first. Workers add their pairs to one SharedFiles
 * under its lock. Once the walk ends, the map is taken, hashed as compact text and compared with
 * the stored versions. Path text that is not valid UTF-8 gets U+FFFD in place of each bad sequence
 * before it becomes a key.
 */
#include "drive/snapshot.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "drive/files.h"
#include "drive/index_json.h"
#include "drive/open.h"
#include "drive/parallel.h"
#include "drive/report.h"
#include "drive/sha1.h"
#include "drive/utf8.h"

namespace bramblebox::drive {
namespace {

// O_NONBLOCK keeps open from waiting on a named pipe that stands where a file was listed; the type
// checks after opening then pass over anything that is not regular.
constexpr int kReadFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;

/// Closes a file descriptor when the scope ends.
struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

// Length of the maximal prefix of `text` that could start a well-formed
// sequence (at least 1), for text that does not start with one.
std::size_t invalid_prefix_length(std::string_view text) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char first = byte(0);
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;
  // E0 and F0 narrow the second byte to exclude overlong forms, ED excludes surrogates and F4
  // excludes code points above U+10FFFF; any other lead byte, such as C0 or 80, is one invalid
  // byte on its own.
  if (first >= 0xC2 && first <= 0xDF) {
    length = 2;
  } else if (first >= 0xE0 && first <= 0xEF) {
    length = 3;
    if (first == 0xE0) low = 0xA0;
    if (first == 0xED) high = 0x9F;
  } else if (first >= 0xF0 && first <= 0xF4) {
    length = 4;
    if (first == 0xF0) low = 0x90;
    if (first == 0xF4) high = 0x8F;
  } else {
    return 1;
  }
  std::size_t i = 1;
  // Counting stops at the first byte that cannot continue the sequence: E2 82 41 gives 2, so those
  // two bytes become one U+FFFD and 41 is kept.
  for (; i < length && i < text.size(); ++i) {
    const unsigned char b = byte(i);
    if (i == 1 ? (b < low || b > high) : (b & 0xC0) != 0x80) break;
  }
  return i;
}

}  // namespace

std::string to_valid_utf8(std::string_view text) {
  if (is_valid_utf8(text)) return std::string(text);
  std::string out;
  out.reserve(text.size() + 8);
  while (!text.empty()) {
    DecodedChar decoded = decode_utf8(text);
    if (decoded.length > 0) {
      out.append(text.substr(0, decoded.length));
      text.remove_prefix(decoded.length);
    } else {
      out.append("\xEF\xBF\xBD");
      text.remove_prefix(invalid_prefix_length(text));
    }
  }
  return out;
}

Result<void> SharedFiles::insert(std::string_view relative, std::string_view content) {
  std::lock_guard guard(lock_);
  if (poisoned_) return fail("Mutex poisoned");
  try {
    files_.add(relative, content);
  } catch (...) {
    poisoned_ = true;
    throw;
  }
  return {};
}

Result<FilesMap> SharedFiles::take() {
  std::lock_guard guard(lock_);
  if (poisoned_) return fail("Mutex poisoned");
  return files_.finish();
}

Result<void> archive_entry(const Result<WalkEntry>& entry, std::string_view drive_path, ArchiveStore& archive,
                           SharedFiles& files) {
  if (!entry) return report("Failed to read entry", entry.error());
  const std::string& path = entry->path;
  if (!std::string_view(path).starts_with(drive_path)) return report("Failed to strip prefix", "prefix not found");
  // Slashes after the prefix are dropped, so a key never begins with '/' whether or not drive_path
  // ends in one.
  std::string_view rest = std::string_view(path).substr(drive_path.size());
  while (rest.starts_with('/')) rest.remove_prefix(1);
  std::string relative = to_valid_utf8(rest);

  int fd = -1;
  if (entry->type == EntryType::File) {
    // With O_NOFOLLOW, a path that is now a link fails with ELOOP and falls through to the link
    // handling below; a file removed meanwhile is skipped.
    fd = ::open(path.c_str(), kReadFlags | O_NOFOLLOW);
    // Replaced by a link since it was listed: inspect it like any link.
    if (fd < 0 && errno != ELOOP) {
      if (errno == ENOENT) return {};
      return report_path("Failed to read file", path, os_error(errno));
    }
  } else if (entry->type == EntryType::Other) {
    return {};  // pipes, sockets and devices are not recorded
  }
  if (fd < 0) {
    struct stat target;
    if (::stat(path.c_str(), &target) != 0) return {};  // a link whose target is missing, or gone
    if (S_ISDIR(target.st_mode)) return files.insert(relative, "");
    if (!S_ISREG(target.st_mode)) return {};
    fd = ::open(path.c_str(), kReadFlags);
    if (fd < 0) {
      if (errno == ENOENT) return {};
      return report_path("Failed to read file", path, os_error(errno));
    }
  }
  FdCloser closer{fd};
  struct stat info;
  // The type is checked again on the open descriptor, since the path may have changed between stat
  // and open.
  if (::fstat(fd, &info) != 0) return report_path("Failed to read file", path, os_error(errno));
  if (S_ISDIR(info.st_mode)) return files.insert(relative, "");
  if (!S_ISREG(info.st_mode)) return {};

  auto hash = archive.store(fd, path, static_cast<std::size_t>(info.st_size));
  if (!hash) return std::unexpected(hash.error());
  return files.insert(relative, *hash);
}

Result<FilesSnapshot> snapshot_files(const Drive& drive) {
  struct stat info;
  if (::stat(drive.path.c_str(), &info) != 0) return fail("Drive path " + quote_path(drive.path) + " does not exist");
  if (auto made = make_folders(drive.archive_path); !made)
    return report("Failed to create archive folder", os_error(made.error()));
  auto archive = ArchiveStore::open(drive.archive_path);
  if (!archive) return report("Failed to create archive folder", os_error(archive.error()));

  DirectoryWalk walk(drive.path, WalkOptions{.min_depth = 1,
                                             .max_open = 10,
                                             .skip = [](std::string_view p) { return is_meta_path(p) || is_ignored_file(p); }});
  SharedFiles shared;
  auto walked = parallel_for_each([&] { return walk.next(); },
                                  [&](const Result<WalkEntry>& entry) {
                                    return archive_entry(entry, drive.path, *archive, shared);
                                  });
  // Leftover temporary files are cleared even when the walk failed, but only if this snapshot
  // stored something.
  if (archive->stored_any()) archive->remove_stale_temporaries();
  if (!walked) return std::unexpected(walked.error());

  auto files = shared.take();
  if (!files) return std::unexpected(files.error());

  FilesSnapshot snapshot;
  snapshot.files = std::move(*files);
  snapshot.hash = sha1_hex(write_files_text(snapshot.files));
  auto current = drive.index.versions.find(drive.index.current);
  snapshot.unchanged = current != drive.index.versions.end() && current->second.hash == snapshot.hash;
  // The first version in key order with an equal hash wins; it cannot be the current one, whose
  // hash differs here or which is absent.
  if (!snapshot.unchanged) {
    for (const auto& [key, version] : drive.index.versions) {
      if (version.hash == snapshot.hash) {
        snapshot.matching_version = version.id;
        break;
      }
    }
  }
  return snapshot;
}

}  // namespace bramblebox::drive
