#pragma once
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "drive/result.h"

/// A recursive directory walk with the settings every walk of a drive uses:
/// symbolic links below the root are entries of their own and never followed,
/// at most a fixed number of folder handles are open, entries come in the order
/// the file system lists them (each folder before its contents), a filter can
/// drop an entry together with its subtree, and a folder that cannot be listed
/// or an entry that cannot be inspected comes out as an error in place of an
/// entry, after which the walk goes on.
namespace bramblebox::drive {

/// An entry's own type, links not followed.
enum class EntryType { File, Folder, Link, Other };

struct WalkEntry {
  /// The root text joined (join_path) with the names below it.
  std::string path;
  /// 0 for the root, 1 for the entries directly in it, and so on.
  std::size_t depth = 0;
  EntryType type = EntryType::Other;
};

struct WalkOptions {
  /// Entries above this depth are walked through but not handed out.
  std::size_t min_depth = 0;
  /// Folder handles open at once; when a deeper folder is to be opened while
  /// this many are open, the rest of the oldest open folder is read into
  /// memory and its handle is closed. At least 1.
  std::size_t max_open = 10;
  /// Given an entry's full path, true drops the entry and, for a folder by its
  /// own type, its whole subtree, which is then never listed. Applied to every
  /// entry at depth 1 and more, and to the root only when it is handed out
  /// (min_depth 0). May be empty.
  std::function<bool(std::string_view path)> skip;
};

/// The cause text of a walk error about `path`.
std::string walk_error_text(std::string_view path, int error_number);

/// One walk, read with next() until it gives nullopt. The root is inspected
/// following symbolic links, so a root that is a link to a folder is walked;
/// a root that is no folder has no entries below it. Not thread-safe: callers
/// sharing a walk hold a lock around next().
class DirectoryWalk {
 public:
  DirectoryWalk(std::string root, WalkOptions options);
  ~DirectoryWalk();
  DirectoryWalk(const DirectoryWalk&) = delete;
  DirectoryWalk& operator=(const DirectoryWalk&) = delete;

  /// The next entry, an error text, or nullopt once the walk is done.
  std::optional<Result<WalkEntry>> next();

  /// Folder handles open right now (for tests of the limit).
  std::size_t open_handles() const { return open_; }

 private:
  struct Pending {
    std::string name;
    unsigned char type = 0;
    int error = 0;  // a listing error in place of a name
  };
  struct Frame {
    std::string path;
    std::size_t depth = 0;
    void* dir = nullptr;  // DIR*, null once closed
    std::vector<Pending> buffered;
    std::size_t buffered_next = 0;
  };
  struct Descend {
    std::string path;
    std::size_t name_offset = 0;
    std::size_t depth = 0;
  };

  std::optional<Result<WalkEntry>> start();
  std::optional<std::string> open_folder(const Descend& folder);
  void close_oldest();
  void pop_frame();

  std::string root_;
  WalkOptions options_;
  bool started_ = false;
  std::vector<Frame> frames_;
  std::optional<Descend> descend_;
  std::size_t open_ = 0;
};

}  // namespace bramblebox::drive
