#include "drive/switch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <unordered_set>

#include "drive/commands.h"
#include "drive/files.h"
#include "drive/index_json.h"
#include "drive/lock.h"
#include "drive/open.h"
#include "drive/paths.h"
#include "drive/preview.h"
#include "drive/report.h"
#include "drive/restore.h"
#include "drive/sha1.h"
#include "drive/snapshot.h"
#include "drive/relative.h"
#include "drive/walk.h"

namespace bramblebox::drive {

namespace {

std::size_t component_count(const std::string& path) {
  std::size_t count = 0;
  bool in_name = false;
  for (char c : path) {
    if (c == '/') {
      in_name = false;
    } else if (!in_name) {
      in_name = true;
      ++count;
    }
  }
  return count;
}

/// The SHA-1 of a regular file's bytes, read in pieces; a named pipe put in
/// its place is never waited on. The error is the cause text.
Result<std::string> hash_file(const std::string& path) {
  auto opened = open_regular_for_reading(path);
  if (!opened) return fail(os_error(opened.error()));
  int fd = *opened;
  std::unique_ptr<int, void (*)(int*)> closer(&fd, [](int* f) { ::close(*f); });
  Sha1Stream digest;
  std::vector<char> buffer(1 << 17);
  for (;;) {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error(errno));
    }
    digest.update(buffer.data(), static_cast<std::size_t>(n));
  }
  return digest.hex();
}

/// Every folder strictly between the drive folder and a usable entry of the
/// target, as normal_path texts. A folder outside it holds nothing the target
/// needs.
std::unordered_set<std::string> make_keep_list(const std::string& drive_path, const FilesMap& files) {
  std::unordered_set<std::string> keep;
  const std::string root = normal_path(drive_path);
  for (const auto& [key, value] : files) {
    if (!is_usable_entry(key, value)) continue;
    // Usable keys have no empty, "." or ".." component, so the ancestors are
    // the key's own prefixes below the drive folder.
    for (std::size_t slash = key.find('/'); slash != std::string::npos; slash = key.find('/', slash + 1))
      keep.insert(normal_path(join_path(root, std::string_view(key).substr(0, slash))));
  }
  return keep;
}

/// Both passes walk every entry below the drive folder, folders with ignored
/// names included; the tests apply to each entry by itself. Below a folder
/// whose path holds the meta word every path holds it too, so such a subtree
/// (the archive above all, which only grows) would only be listed to be
/// passed over; it is not entered.
WalkOptions drive_walk() {
  WalkOptions options;
  options.min_depth = 1;
  options.skip = [](std::string_view path) { return is_meta_path(path); };
  return options;
}

/// The entry's type following symbolic links: its own type unless it is a
/// link, which is inspected. Nothing is opened. nullopt when a link's target
/// cannot be inspected.
std::optional<EntryType> followed_type(const WalkEntry& entry) {
  if (entry.type != EntryType::Link) return entry.type;
  struct stat info;
  if (stat(entry.path.c_str(), &info) != 0) return std::nullopt;
  if (S_ISREG(info.st_mode)) return EntryType::File;
  if (S_ISDIR(info.st_mode)) return EntryType::Folder;
  return EntryType::Other;
}

/// First pass: removes every file whose content the target does not hold at
/// its path. Folders, links to folders and special files stay.
///
/// `present` is the state that step 1 has just recorded: it holds each file's
/// content hash as read moments ago. A file found there with the target's
/// hash is unchanged without being read again; any other file whose path the
/// target lists as a file is read and hashed.
void remove_changed_files(const Drive& drive, const FilesMap& target, const FilesMap& present) {
  DirectoryWalk walk(drive.path, drive_walk());
  while (auto item = walk.next()) {
    if (!*item) continue;
    const std::string& path = (*item)->path;
    if (is_meta_path(path) || is_ignored_file(path)) continue;
    if (followed_type(**item) != EntryType::File) continue;
    const std::string relative = to_valid_utf8(path_below(drive.path, path));
    bool unchanged = false;
    if (auto wanted = target.find(relative); wanted != target.end() && is_content_hash(wanted->second)) {
      auto seen = present.find(relative);
      if (seen != present.end() && seen->second == wanted->second) {
        unchanged = true;
      } else if (auto hash = hash_file(path)) {
        unchanged = *hash == wanted->second;
      } else {
        print_report("Failed to read file", path, hash.error());
      }
    }
    if (unchanged) continue;
    if (unlink(path.c_str()) != 0) print_report("Failed to remove file", path, os_error(errno));
  }
}

/// Second pass: every folder of the drive outside the meta folder, in walk
/// order (links to folders included).
std::vector<std::string> list_folders(const std::string& drive_path) {
  std::vector<std::string> folders;
  DirectoryWalk walk(drive_path, drive_walk());
  while (auto item = walk.next()) {
    if (!*item) {
      print_report("Failed to read entry", "", item->error());
      continue;
    }
    if (is_meta_path((*item)->path) || followed_type(**item) != EntryType::Folder) continue;
    folders.push_back((*item)->path);
  }
  return folders;
}

/// Deletes, deepest first, every listed folder the target does not need.
void remove_unneeded_folders(std::vector<std::string> folders, const std::unordered_set<std::string>& keep) {
  sort_by_depth(folders);
  std::reverse(folders.begin(), folders.end());
  for (const std::string& folder : folders) {
    if (keep.contains(normal_path(folder))) continue;
    if (auto removed = remove_tree(folder); !removed)
      print_report("Failed to remove directory", folder, os_error(removed.error()));
  }
}

/// Step 10 and 11 under the drive's lock, on the index as it is now, so that
/// a label or keep mark stored while the folder was being switched survives.
Result<Drive> store_current(const std::string& path, const Version& target) {
  return with_drive_lock(path, [&](Drive& drive) -> Result<Drive> {
    // The folder now holds this version; should another command have dropped
    // it meanwhile, it is recorded again so that `current` names a version.
    drive.index.versions.try_emplace(target.id, target);
    drive.index.current = target.id;
    if (auto saved = save_index(drive.index, drive.index_path); !saved) return fail(saved.error());
    return std::move(drive);
  });
}

}  // namespace

std::string normal_path(const std::string& path) {
  std::string out;
  out.reserve(path.size());
  if (!path.empty() && path.front() == '/') out.push_back('/');
  std::size_t start = 0;
  while (start < path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) {
      if (!out.empty() && out.back() != '/') out.push_back('/');
      out.append(path, start, end - start);
    }
    start = end + 1;
  }
  return out;
}

void sort_by_depth(std::vector<std::string>& paths) {
  std::vector<std::pair<std::size_t, std::string>> keyed;
  keyed.reserve(paths.size());
  for (std::string& path : paths) keyed.emplace_back(component_count(path), std::move(path));
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (std::size_t i = 0; i < paths.size(); ++i) paths[i] = std::move(keyed[i].second);
}

Result<Drive> switch_version(const std::string& path, const std::string& version, const std::string& author) {
  // Record the present state first: every file removed below then has its
  // content in the archive and belongs to a recorded version.
  auto recorded = create_new_version(path, author, std::nullopt);
  if (!recorded) return recorded;
  Drive& drive = *recorded;
  if (drive.index.current == version) return recorded;
  const auto found = drive.index.versions.find(version);
  if (found == drive.index.versions.end()) return fail("Version not found");
  const Version target = found->second;
  FilesMap present;
  if (auto now = drive.index.versions.find(drive.index.current); now != drive.index.versions.end())
    present = now->second.files;

  const auto keep = make_keep_list(drive.path, target.files);
  remove_changed_files(drive, target.files, present);
  remove_unneeded_folders(list_folders(drive.path), keep);
  if (auto restored = restore_entries(target.files, drive.path, drive.archive_path); !restored)
    return fail(restored.error());

  auto stored = store_current(path, target);
  if (!stored) return stored;
  if (auto removed = remove_preview(stored->path, target.hash); !removed) return fail(removed.error());
  return stored;
}

}  // namespace bramblebox::drive
