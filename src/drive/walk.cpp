/*
 * Walks a folder tree depth first with a stack of frames, one per folder being listed. next()
 * takes the top frame's buffered names first, then reads its open handle. A folder it meets is
 * handed out and stored in descend_, and is opened on the following call, so a folder's contents
 * come after it. close_oldest keeps open handles within max_open by buffering the rest of the
 * shallowest open folder. A listing error pops its frame, and the next call goes on with the
 * parent.
 */
#include "drive/walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "drive/paths.h"
#include "drive/report.h"

namespace bramblebox::drive {
namespace {

EntryType type_of_mode(mode_t mode) {
  if (S_ISREG(mode)) return EntryType::File;
  if (S_ISDIR(mode)) return EntryType::Folder;
  if (S_ISLNK(mode)) return EntryType::Link;
  return EntryType::Other;
}

// DT_UNKNOWN means the file system left the type out; it is looked up then.
std::optional<EntryType> type_of_dirent(unsigned char type) {
  switch (type) {
    case DT_REG:
      return EntryType::File;
    case DT_DIR:
      return EntryType::Folder;
    case DT_LNK:
      return EntryType::Link;
    case DT_UNKNOWN:
      return std::nullopt;
    default:
      return EntryType::Other;
  }
}

bool is_dot_name(const char* name) { return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)); }

}  // namespace

std::string walk_error_text(std::string_view path, int error_number) {
  return quote_path(path) + ": " + os_error(error_number);
}

DirectoryWalk::DirectoryWalk(std::string root, WalkOptions options)
    : root_(std::move(root)), options_(std::move(options)) {
  // A limit of 0 is raised to 1, which is the handle of the folder being opened.
  if (options_.max_open == 0) options_.max_open = 1;
}

DirectoryWalk::~DirectoryWalk() {
  while (!frames_.empty()) pop_frame();
}

std::optional<Result<WalkEntry>> DirectoryWalk::start() {
  struct stat info;
  if (::stat(root_.c_str(), &info) != 0) return Result<WalkEntry>(fail(walk_error_text(root_, errno)));
  EntryType type = type_of_mode(info.st_mode);
  // A skipped root ends the walk: descend_ stays empty, so the next call finds no frames and
  // returns nullopt.
  if (options_.min_depth == 0 && options_.skip && options_.skip(root_)) return std::nullopt;
  if (type == EntryType::Folder) descend_ = Descend{root_, 0, 0};
  if (options_.min_depth == 0) return Result<WalkEntry>(WalkEntry{root_, 0, type});
  return std::nullopt;
}

std::optional<std::string> DirectoryWalk::open_folder(const Descend& folder) {
  // Closing first keeps the count at max_open or below once this folder's handle is added.
  if (open_ >= options_.max_open) close_oldest();
  const bool below_root = folder.depth > 0;
  // Folders below the root are opened without following a link, so a link put in a folder's place
  // fails to open rather than being walked.
  const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (below_root ? O_NOFOLLOW : 0);
  int fd;
  // Opens by name relative to the parent's handle while that handle is open; once close_oldest has
  // closed it, the full path is used.
  if (below_root && !frames_.empty() && frames_.back().dir)
    fd = ::openat(::dirfd(static_cast<DIR*>(frames_.back().dir)), folder.path.c_str() + folder.name_offset, flags);
  else
    fd = ::open(folder.path.c_str(), flags);
  if (fd < 0) return walk_error_text(folder.path, errno);
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    int error = errno;
    ::close(fd);
    return walk_error_text(folder.path, error);
  }
  frames_.push_back(Frame{folder.path, folder.depth, dir, {}, 0});
  ++open_;
  return std::nullopt;
}

void DirectoryWalk::close_oldest() {
  // frames_ runs from shallowest to deepest, so the first frame with a handle is the oldest open
  // one.
  for (Frame& frame : frames_) {
    if (!frame.dir) continue;
    auto* dir = static_cast<DIR*>(frame.dir);
    while (true) {
      errno = 0;
      dirent* entry = ::readdir(dir);
      if (!entry) {
        // A listing error stays in line, after the names read before it.
        if (errno != 0) frame.buffered.push_back(Pending{{}, 0, errno});
        break;
      }
      if (is_dot_name(entry->d_name)) continue;
      frame.buffered.push_back(Pending{entry->d_name, entry->d_type, 0});
    }
    ::closedir(dir);
    frame.dir = nullptr;
    --open_;
    return;
  }
}

void DirectoryWalk::pop_frame() {
  if (frames_.back().dir) {
    ::closedir(static_cast<DIR*>(frames_.back().dir));
    --open_;
  }
  frames_.pop_back();
}

std::optional<Result<WalkEntry>> DirectoryWalk::next() {
  if (!started_) {
    started_ = true;
    if (auto first = start()) return first;
  }
  while (true) {
    if (descend_) {
      Descend folder = std::move(*descend_);
      descend_.reset();
      if (auto error = open_folder(folder)) return Result<WalkEntry>(fail(std::move(*error)));
    }
    if (frames_.empty()) return std::nullopt;

    Frame& frame = frames_.back();
    Pending child;
    if (frame.buffered_next < frame.buffered.size()) {
      child = std::move(frame.buffered[frame.buffered_next++]);
    } else if (frame.dir) {
      errno = 0;
      dirent* entry = ::readdir(static_cast<DIR*>(frame.dir));
      if (!entry) {
        int error = errno;
        // The path is copied because pop_frame destroys the frame that the reference points to.
        std::string path = frame.path;
        pop_frame();
        if (error != 0) return Result<WalkEntry>(fail(walk_error_text(path, error)));
        continue;
      }
      if (is_dot_name(entry->d_name)) continue;
      child = Pending{entry->d_name, entry->d_type, 0};
    } else {
      pop_frame();
      continue;
    }
    if (child.error != 0) {
      std::string path = frame.path;
      pop_frame();
      return Result<WalkEntry>(fail(walk_error_text(path, child.error)));
    }

    std::string path = join_path(frame.path, child.name);
    const std::size_t depth = frame.depth + 1;
    std::optional<EntryType> type = type_of_dirent(child.type);
    if (!type) {
      struct stat info;
      // An entry without a type is inspected without following links, either relative to the open
      // handle or by full path once the handle is closed.
      int status = frame.dir ? ::fstatat(::dirfd(static_cast<DIR*>(frame.dir)), child.name.c_str(), &info,
                                         AT_SYMLINK_NOFOLLOW)
                             : ::lstat(path.c_str(), &info);
      if (status != 0) return Result<WalkEntry>(fail(walk_error_text(path, errno)));
      type = type_of_mode(info.st_mode);
    }
    // Skipping happens before descend_ is set, so a skipped folder is never opened.
    if (options_.skip && options_.skip(path)) continue;
    // name_offset marks where the name starts in path; open_folder passes that name to openat.
    if (*type == EntryType::Folder) descend_ = Descend{path, path.size() - child.name.size(), depth};
    // Entries above min_depth are not returned, but a folder among them has already set descend_,
    // so the walk still goes below it.
    if (depth >= options_.min_depth) return Result<WalkEntry>(WalkEntry{std::move(path), depth, *type});
  }
}

}  // namespace bramblebox::drive
