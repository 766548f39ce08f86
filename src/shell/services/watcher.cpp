/*
 * Watches files and folder trees through one inotify descriptor and hands change reports, as JSON
 * text, to per-watch callbacks. A thread started by create polls the inotify descriptor and an
 * eventfd used for waking. It turns each kernel event into reports for every watch holding that
 * kernel watch, and delivers each report once it has waited its watch's delay. All shared state
 * sits in State behind its mutex, which is released while callbacks run. Kernel watches on
 * overlapping paths are shared and counted in holders; a kernel watch is removed only when its
 * last user lets go.
 */
#include "shell/services/watcher.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "drive/paths.h"
#include "drive/report.h"
#include "shell/services/json_text.h"

namespace bramblebox::shell {
namespace {

using Clock = std::chrono::steady_clock;

// The events each folder or single-file watch asks for. IN_DELETE_SELF and IN_MOVE_SELF are what
// end a watch whose root goes away.
constexpr uint32_t kChangeMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO |
                                 IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF;
// A rename's two halves are queued one after the other; a "from" still alone
// after this long was a move out of the watched tree.
constexpr auto kMovePairWait = std::chrono::milliseconds(10);

// The type part of a report, inserted verbatim into the JSON record by queue.
constexpr const char* kCreateFile = R"({"create":{"kind":"file"}})";
constexpr const char* kCreateFolder = R"({"create":{"kind":"folder"}})";
constexpr const char* kRemoveFile = R"({"remove":{"kind":"file"}})";
constexpr const char* kRemoveFolder = R"({"remove":{"kind":"folder"}})";
constexpr const char* kModifyData = R"({"modify":{"kind":"data","mode":"any"}})";
constexpr const char* kModifyMetadata = R"({"modify":{"kind":"metadata","mode":"any"}})";
constexpr const char* kModifyAny = R"({"modify":{"kind":"any"}})";
constexpr const char* kRenameBoth = R"({"modify":{"kind":"rename","mode":"both"}})";
constexpr const char* kRenameFrom = R"({"modify":{"kind":"rename","mode":"from"}})";
constexpr const char* kRenameTo = R"({"modify":{"kind":"rename","mode":"to"}})";
constexpr const char* kCloseWrite = R"({"access":{"kind":"close","mode":"write"}})";

// A report waiting out its watch's delay. at is when it was first queued; a duplicate arriving
// before delivery is dropped and does not extend the wait.
struct Report {
  Clock::time_point at;
  std::string key;  // type and paths; equal keys are one report
  std::string json;
};

// The first half of a rename. It is kept until an IN_MOVED_TO with the same cookie arrives or
// kMovePairWait passes.
struct MoveFrom {
  uint32_t cookie;
  std::string path;
  bool is_folder;
  Clock::time_point at;
};

// One caller's watch. folders and by_path are the two directions of one mapping, kept in step by
// hold, forget and rename_below. removed is atomic because deliver_due reads it while the mutex is
// released.
struct Watch {
  WatchId id = 0;
  std::string root;
  bool root_is_folder = true;
  bool recursive = true;
  Clock::duration delay{};
  WatchCallback callback;
  int root_wd = -1;
  std::unordered_map<int, std::string> folders;  // kernel watch -> folder path
  std::unordered_map<std::string, int> by_path;  // folder path -> kernel watch
  bool ended = false;                            // the watched path itself went away
  std::atomic<bool> removed = false;
  std::deque<Report> reports;
  std::unordered_set<std::string> waiting;  // keys of `reports`
  std::optional<MoveFrom> move_from;
};

// Compares whole path components. "/a/b/c" is inside "/a/b", and so is "/a/b" itself, but "/a/bc"
// is not.
bool is_inside(const std::string& path, const std::string& folder) {
  return path == folder || (path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/');
}

}  // namespace

// fd is the inotify descriptor and wake the eventfd. delivering holds the id of the watch whose
// callbacks are running, or 0 when none; unwatch waits on it through delivered. next_id starts at
// 1, so 0 never names a watch.
struct FileWatcher::State {
  int fd = -1;
  int wake = -1;
  mutable std::mutex mutex;
  std::condition_variable delivered;
  std::map<WatchId, std::shared_ptr<Watch>> watches;
  std::unordered_map<int, int> holders;  // kernel watch -> number of watches using it
  WatchId next_id = 1;
  WatchId delivering = 0;
  bool stop = false;
  std::thread thread;

  ~State() {
    if (fd >= 0) close(fd);
    if (wake >= 0) close(wake);
  }

  // Everything below runs with `mutex` held.

  void queue(Watch& w, const char* type, std::vector<std::string> paths, Clock::time_point now) {
    // The key joins the type and paths with NUL bytes, which cannot occur in a path, so different
    // path lists never share a key. A key already waiting makes the new report a duplicate, which
    // is dropped. For example, two IN_MODIFY on one file within the delay give one report.
    std::string key = type;
    for (const auto& p : paths) key.append(1, '\0').append(p);
    if (!w.waiting.insert(key).second) return;
    std::string json = "{\"type\":";
    json += type;
    json += ",\"paths\":[";
    for (size_t i = 0; i < paths.size(); ++i) {
      if (i) json.push_back(',');
      append_json_text(json, paths[i]);
    }
    json += "],\"attrs\":{}}";
    w.reports.push_back(Report{now, std::move(key), std::move(json)});
  }

  // Releases one kernel watch from w and lowers its shared count. by_path is erased only if it
  // still maps to this wd, since a rescan or rename may have given the path another wd.
  // kernel_dropped is set for IN_IGNORED, where the kernel has already removed the watch.
  void forget(Watch& w, int wd, bool kernel_dropped) {
    auto it = w.folders.find(wd);
    if (it == w.folders.end()) return;
    auto by = w.by_path.find(it->second);
    if (by != w.by_path.end() && by->second == wd) w.by_path.erase(by);
    w.folders.erase(it);
    auto held = holders.find(wd);
    if (held == holders.end() || --held->second > 0) return;
    // The last user gives the kernel watch back, unless the kernel already dropped it.
    if (!kernel_dropped) inotify_rm_watch(fd, wd);
    holders.erase(held);
  }

  // The ids are copied first because forget erases entries from w.folders.
  void forget_all(Watch& w) {
    std::vector<int> wds;
    for (const auto& [wd, path] : w.folders) wds.push_back(wd);
    for (int wd : wds) forget(w, wd, false);
  }

  void forget_below(Watch& w, const std::string& folder) {
    std::vector<int> wds;
    for (const auto& [wd, path] : w.folders)
      if (is_inside(path, folder)) wds.push_back(wd);
    for (int wd : wds) forget(w, wd, false);
  }

  // Moves every watched path at or below from to sit under to. With from "/r/a" and to "/r/b",
  // "/r/a/x" becomes "/r/b/x". The kernel watches follow the folders themselves, so only the names
  // change.
  void rename_below(Watch& w, const std::string& from, const std::string& to) {
    for (auto& [wd, path] : w.folders) {
      if (!is_inside(path, from)) continue;
      w.by_path.erase(path);
      path = to + path.substr(from.size());
      w.by_path[path] = wd;
    }
  }

  // Watches one folder for `w`. `carried` holds kernel watches `w` already
  // counts (a rescan), which are then not counted twice. Returns the kernel
  // watch, or -1 with errno set.
  int hold(Watch& w, const std::string& path, uint32_t mask, std::unordered_set<int>* carried) {
    // inotify returns the existing wd when the same inode is added again, so a wd already in
    // w.folders means the folder was reached twice. ELOOP under a different path lets watch_tree
    // skip it without marking the scan incomplete.
    int wd = inotify_add_watch(fd, path.c_str(), mask);
    if (wd < 0) return -1;
    auto known = w.folders.find(wd);
    if (known != w.folders.end()) {
      // The same folder reached again, through a bind mount or a stale name.
      if (known->second == path) return wd;
      errno = ELOOP;
      return -1;
    }
    // A new holder is counted unless the wd is one w held before a rescan. Erasing it from carried
    // also marks it as still present, so whatever is left in carried afterwards is gone.
    if (!carried || !carried->erase(wd)) ++holders[wd];
    w.folders[wd] = path;
    w.by_path[path] = wd;
    return wd;
  }

  // Watches `top` and every folder below it that `w` does not watch yet.
  // Returns false with errno set when `top` itself cannot be watched. A folder
  // below that cannot be watched (other than one that vanished meanwhile)
  // leads to a report of a change of the watched path, so the change that
  // cannot be followed is still heard of.
  bool watch_tree(Watch& w, const std::string& top, bool report_contents, bool follow_top,
                  std::unordered_set<int>* carried, Clock::time_point now) {
    // Depth-first walk with an explicit stack. Only the top may follow a symlink (follow_top);
    // deeper folders get IN_DONT_FOLLOW, so links are not descended. report_contents queues a
    // create report for each entry found, for folders whose contents appeared before their watch
    // existed.
    std::vector<std::string> stack{top};
    bool incomplete = false;
    bool first = true;
    while (!stack.empty()) {
      std::string folder = std::move(stack.back());
      stack.pop_back();
      uint32_t mask = kChangeMask | IN_ONLYDIR | (first && follow_top ? 0 : IN_DONT_FOLLOW);
      int wd = hold(w, folder, mask, carried);
      if (wd < 0) {
        if (first) return false;
        // A folder that vanished, is no longer a folder, or was reached twice is skipped quietly.
        // Any other failure, such as ENOSPC or EACCES, marks the tree incomplete.
        if (errno != ENOENT && errno != ENOTDIR && errno != ELOOP) incomplete = true;
        continue;
      }
      // handle uses root_wd to recognise events about the root itself; it is set only by a walk
      // that starts at the root.
      if (first && top == w.root) w.root_wd = wd;
      first = false;
      DIR* dir = opendir(folder.c_str());
      if (!dir) {
        if (errno != ENOENT && errno != ENOTDIR) incomplete = true;
        continue;
      }
      while (dirent* entry = readdir(dir)) {
        std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        bool is_folder = entry->d_type == DT_DIR;
        // Some filesystems leave d_type unknown. The fallback check does not follow links, so a
        // symlink to a folder counts as a file.
        if (entry->d_type == DT_UNKNOWN) {
          struct stat st {};
          is_folder = fstatat(dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
        }
        std::string path = drive::join_path(folder, name);
        if (report_contents) queue(w, is_folder ? kCreateFolder : kCreateFile, {path}, now);
        // Without recursion only the top folder gets a kernel watch.
        if (is_folder && w.recursive) stack.push_back(std::move(path));
      }
      closedir(dir);
    }
    // One report on the root stands in for every change below the folders that could not be
    // watched.
    if (incomplete) queue(w, kModifyAny, {w.root}, now);
    return true;
  }

  // After the kernel dropped events: report a change of every watched path and
  // bring the watched folders in line with the disk again.
  void rescan(Watch& w, Clock::time_point now) {
    // Every wd w held moves into carried and the maps are cleared; watch_tree then re-adds the
    // ones still reachable. A wd left in carried is re-inserted with an empty path only so forget
    // can find it and lower its count. A single-file watch gets just the report.
    queue(w, kModifyAny, {w.root}, now);
    if (!w.root_is_folder) return;
    std::unordered_set<int> carried;
    for (const auto& [wd, path] : w.folders) carried.insert(wd);
    w.folders.clear();
    w.by_path.clear();
    w.move_from.reset();
    // If the root can no longer be watched, all old wds are released and the watch ends.
    if (!watch_tree(w, w.root, false, true, &carried, now)) {
      for (int wd : carried) w.folders[wd] = "";
      forget_all(w);
      w.ended = true;
      return;
    }
    // Folders that are gone or were renamed while events were lost.
    for (int wd : carried) {
      w.folders[wd] = "";
      forget(w, wd, false);
    }
  }

  // Treats a lone "from" as a move out of the tree. For a folder, the kernel watches on it and
  // below it are released, since those paths are no longer under the root.
  void finish_move(Watch& w, Clock::time_point now) {
    if (!w.move_from) return;
    queue(w, kRenameFrom, {w.move_from->path}, now);
    if (w.move_from->is_folder) forget_below(w, w.move_from->path);
    w.move_from.reset();
  }

  // A waiting rename half is settled first so its report comes before the root's. The ended watch
  // stays registered, but handle_all skips it.
  void end_watch(Watch& w, const char* type, Clock::time_point now) {
    finish_move(w, now);
    queue(w, type, {w.root}, now);
    forget_all(w);
    w.ended = true;
  }

  // Events for wds that w does not hold belong to other watches sharing the descriptor and are
  // ignored here.
  void handle(Watch& w, const inotify_event& e, Clock::time_point now) {
    auto found = w.folders.find(e.wd);
    if (found == w.folders.end()) return;
    if (e.mask & IN_IGNORED) {
      forget(w, e.wd, true);
      return;
    }
    bool is_root = e.wd == w.root_wd;
    if (e.mask & IN_MOVE_SELF) {
      // A folder below is reported by its parent's rename events instead.
      if (is_root) end_watch(w, kRenameFrom, now);
      return;
    }
    if (e.mask & IN_DELETE_SELF) {
      if (is_root) end_watch(w, w.root_is_folder ? kRemoveFolder : kRemoveFile, now);
      return;
    }
    // An event about a watched folder itself, or about a single-file root, has no name, and
    // reports that watched path.
    std::string path = e.len && e.name[0] ? drive::join_path(found->second, e.name) : found->second;
    bool is_folder = e.mask & IN_ISDIR;
    // An IN_MOVED_TO pairs with the waiting "from" only when the cookies match. Any other event
    // first settles the waiting half as a move out, which keeps reports in kernel order.
    bool pairs = (e.mask & IN_MOVED_TO) && w.move_from && w.move_from->cookie == e.cookie;
    if (!pairs) finish_move(w, now);
    if (e.mask & IN_CREATE) {
      queue(w, is_folder ? kCreateFolder : kCreateFile, {path}, now);
      // What was made in the new folder before its watch existed is reported too.
      if (is_folder && w.recursive) watch_tree(w, path, true, false, nullptr, now);
    }
    if (e.mask & IN_DELETE) queue(w, is_folder ? kRemoveFolder : kRemoveFile, {path}, now);
    if (e.mask & IN_MODIFY) queue(w, kModifyData, {path}, now);
    if (e.mask & IN_ATTRIB) queue(w, kModifyMetadata, {path}, now);
    if (e.mask & IN_CLOSE_WRITE) queue(w, kCloseWrite, {path}, now);
    // finish_move has already run at 577, so at most one rename half waits per watch.
    if (e.mask & IN_MOVED_FROM) w.move_from = MoveFrom{e.cookie, path, is_folder, now};
    if (e.mask & IN_MOVED_TO) {
      // A rename inside the tree gives one report with the old and new paths. Kernel watches under
      // a renamed folder stay valid, and only their recorded paths change.
      if (pairs) {
        std::string from = std::move(w.move_from->path);
        w.move_from.reset();
        queue(w, kRenameBoth, {from, path}, now);
        if (is_folder) rename_below(w, from, path);
      } else {
        // Moved in from outside: the folder's contents get watches but no report for each entry.
        queue(w, kRenameTo, {path}, now);
        if (is_folder && w.recursive) watch_tree(w, path, false, false, nullptr, now);
      }
    }
  }

  // Each event goes to every live watch, because one kernel watch can serve several. An overflow
  // event carries no wd and makes every watch rescan.
  void handle_all(const inotify_event& e, Clock::time_point now) {
    for (auto& [id, w] : watches) {
      if (w->ended) continue;
      if (e.mask & IN_Q_OVERFLOW) rescan(*w, now);
      else handle(*w, e, now);
    }
  }

  // Reads until the non-blocking descriptor is empty. Each record is sizeof(inotify_event) plus
  // its name length, e.g. a 16-byte header with len 16 advances 32 bytes. One timestamp serves a
  // whole read.
  void read_events() {
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
      ssize_t n = read(fd, buffer, sizeof buffer);
      if (n <= 0) return;
      auto now = Clock::now();
      std::lock_guard lock(mutex);
      for (char* p = buffer; p < buffer + n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(p);
        handle_all(*e, now);
        p += sizeof(inotify_event) + e->len;
      }
    }
  }

  // The time until the next report is due or a lone rename half is settled.
  int poll_timeout(Clock::time_point now) {
    std::lock_guard lock(mutex);
    std::optional<Clock::time_point> next;
    auto consider = [&](Clock::time_point t) {
      if (!next || t < *next) next = t;
    };
    for (const auto& [id, w] : watches) {
      if (!w->reports.empty()) consider(w->reports.front().at + w->delay);
      if (w->move_from) consider(w->move_from->at + kMovePairWait);
    }
    if (!next) return -1;
    // Rounded up so poll does not wake just early and spin: 2.3 ms left gives 3. A past time gives
    // 0, and no pending time gives -1, meaning no limit.
    auto wait = std::chrono::ceil<std::chrono::milliseconds>(*next - now).count();
    return wait < 0 ? 0 : static_cast<int>(wait);
  }

  // Works in two phases. Under the mutex, it settles expired rename halves and takes due reports,
  // erasing their keys so a later identical change is reported again. Callbacks then run without
  // the mutex, so they can call watch or unwatch. The shared_ptr keeps the Watch alive after
  // unwatch erases it.
  void deliver_due() {
    std::vector<std::pair<std::shared_ptr<Watch>, std::vector<std::string>>> due;
    {
      std::lock_guard lock(mutex);
      auto now = Clock::now();
      for (auto& [id, w] : watches) {
        if (w->move_from && w->move_from->at + kMovePairWait <= now) finish_move(*w, now);
        std::vector<std::string> ready;
        while (!w->reports.empty() && w->reports.front().at + w->delay <= now) {
          w->waiting.erase(w->reports.front().key);
          ready.push_back(std::move(w->reports.front().json));
          w->reports.pop_front();
        }
        if (!ready.empty()) due.emplace_back(w, std::move(ready));
      }
    }
    for (auto& [w, reports] : due) {
      {
        std::lock_guard lock(mutex);
        // removed is checked before each report, so an unwatch during delivery stops the remaining
        // reports.
        if (w->removed) continue;
        delivering = w->id;
      }
      for (const auto& report : reports) {
        if (w->removed) break;
        try {
          w->callback(report);
        } catch (...) {
          // A failing receiver must not end watching for everyone else.
        }
      }
      {
        std::lock_guard lock(mutex);
        delivering = 0;
      }
      delivered.notify_all();
    }
  }

  // A poll error other than EINTR ends the thread. Reading the eventfd resets its counter so poll
  // stops reporting it. deliver_due runs on every wake, including timeouts.
  void run() {
    for (;;) {
      pollfd fds[2] = {{wake, POLLIN, 0}, {fd, POLLIN, 0}};
      int timeout = poll_timeout(Clock::now());
      int ready = poll(fds, 2, timeout);
      if (ready < 0 && errno != EINTR) return;
      if (fds[0].revents & POLLIN) {
        uint64_t count;
        [[maybe_unused]] auto ignored = read(wake, &count, sizeof count);
        std::lock_guard lock(mutex);
        if (stop) return;
      }
      if (fds[1].revents & POLLIN) read_events();
      deliver_due();
    }
  }
};

FileWatcher::FileWatcher() : state_(std::make_unique<State>()) {}

// The thread keeps a reference to s. State sits behind state_, so its address does not change when
// the FileWatcher pointer moves. Descriptors opened before a failure are closed by ~State.
Result<std::unique_ptr<FileWatcher>> FileWatcher::create() {
  std::unique_ptr<FileWatcher> watcher(new FileWatcher());
  State& s = *watcher->state_;
  s.fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (s.fd < 0) return fail("Failed to start file watching: " + drive::os_error(errno));
  s.wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (s.wake < 0) return fail("Failed to start file watching: " + drive::os_error(errno));
  s.thread = std::thread([&s] { s.run(); });
  return watcher;
}

// stop is set under the mutex before the wake, so run sees it after reading the eventfd. join
// waits for any running callback to return.
FileWatcher::~FileWatcher() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stop = true;
  }
  uint64_t one = 1;
  [[maybe_unused]] auto ignored = write(state_->wake, &one, sizeof one);
  if (state_->thread.joinable()) state_->thread.join();
}

// stat follows symlinks, so a link to a folder is watched as a folder. ENOSPC is turned into a
// message naming the kernel's watch limit.
Result<WatchId> FileWatcher::watch(const std::string& path, std::chrono::milliseconds delay, WatchCallback callback,
                                   bool recursive) {
  auto cannot = [&](int error) {
    std::string cause = error == ENOSPC
                            ? "the system's limit of watched folders is reached (fs.inotify.max_user_watches)"
                            : drive::os_error(error);
    return fail("Cannot watch " + drive::quote_path(path) + ": " + cause);
  };
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return cannot(errno);

  auto w = std::make_shared<Watch>();
  w->root = path;
  w->root_is_folder = S_ISDIR(st.st_mode);
  w->recursive = recursive;
  w->delay = delay;
  w->callback = std::move(callback);

  State& s = *state_;
  std::lock_guard lock(s.mutex);
  auto now = Clock::now();
  if (w->root_is_folder) {
    if (!s.watch_tree(*w, path, false, true, nullptr, now)) return cannot(errno);
  } else {
    // A file root gets the change mask without IN_ONLYDIR.
    w->root_wd = s.hold(*w, path, kChangeMask, nullptr);
    if (w->root_wd < 0) return cannot(errno);
  }
  // The id is assigned only after watching succeeds, so a failed call uses up no id.
  w->id = s.next_id++;
  s.watches[w->id] = w;
  // Wake the thread: a report may already wait (a subfolder that could not be watched).
  uint64_t one = 1;
  [[maybe_unused]] auto ignored = write(s.wake, &one, sizeof one);
  return w->id;
}

// Releases the kernel watches and erases the watch at once. Unless it is called on the watcher
// thread, it then waits until no callback of this watch is running. On that thread waiting could
// never end, so the removed flag alone stops further reports.
void FileWatcher::unwatch(WatchId id) {
  State& s = *state_;
  std::unique_lock lock(s.mutex);
  auto it = s.watches.find(id);
  if (it == s.watches.end()) return;
  std::shared_ptr<Watch> w = it->second;
  w->removed = true;
  s.forget_all(*w);
  s.watches.erase(it);
  if (std::this_thread::get_id() != s.thread.get_id())
    s.delivered.wait(lock, [&] { return s.delivering != id; });
}

// holders has one entry per wd, so this counts distinct kernel watches across all watches.
std::size_t FileWatcher::kernel_watch_count() const {
  std::lock_guard lock(state_->mutex);
  return state_->holders.size();
}

}  // namespace bramblebox::shell
