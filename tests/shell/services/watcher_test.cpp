/*
 * Checks FileWatcher, which watches folders with inotify and reports each change as JSON with a
 * type object, a paths array and an empty attrs object. parse turns a report into a Seen.
 * Collector gathers reports from the watcher's callback under a mutex and condition variable, so a
 * test can wait up to ten seconds for a matching one. The fixture creates one watcher and a drive
 * folder to watch; tests change files and folders, wait for the expected kind, detail and path,
 * and compare kernel_watch_count with the inotify watches listed in /proc. Tests that need a low
 * watch limit run in a forked child with its own user namespace.
 */
#include "shell/services/watcher.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <simdjson.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "tree.h"

namespace bramblebox::shell {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;
using testing::write_file;

/// One report as the page reads it.
struct Seen {
  std::string kind;    // create, modify, remove, access
  std::string detail;  // the inner "kind": file, folder, data, rename, any, ...
  std::string mode;    // the inner "mode", when there is one
  // The affected paths in report order; a rename with mode both lists the old path, then the new.
  std::vector<std::string> paths;
};

// Lets gtest print a Seen in failure messages, as kind/detail/mode [paths].
std::ostream& operator<<(std::ostream& out, const Seen& s) {
  out << s.kind << "/" << s.detail << "/" << s.mode << " [";
  for (const auto& p : s.paths) out << p << " ";
  return out << "]";
}

Seen parse(const std::string& json) {
  simdjson::dom::parser parser;
  simdjson::dom::element e = parser.parse(json);
  Seen s;
  // Each key of the type object is an outer kind, whose value holds the inner kind and sometimes a
  // mode; if there were several keys, the last would be kept.
  for (auto [key, value] : simdjson::dom::object(e["type"])) {
    s.kind = std::string(key);
    s.detail = std::string(std::string_view(value["kind"]));
    std::string_view mode;
    // get returns an error code instead of throwing when mode is absent, which leaves s.mode
    // empty.
    if (value["mode"].get(mode) == simdjson::SUCCESS) s.mode = std::string(mode);
  }
  for (auto p : simdjson::dom::array(e["paths"])) s.paths.emplace_back(std::string_view(p));
  // Every report must carry an empty attrs object.
  EXPECT_TRUE(simdjson::dom::object(e["attrs"]).size() == 0);
  return s;
}

/// Gathers the reports of one watch; waits on them with a generous deadline.
class Collector {
 public:
  WatchCallback callback() {
    // Parses before taking the lock, on the thread that delivers the report.
    return [this](const std::string& json) {
      Seen s = parse(json);
      std::lock_guard lock(mutex_);
      seen_.push_back(std::move(s));
      changed_.notify_all();
    };
  }
  /// Waits until a report matching `match` arrived; returns it.
  Seen wait_for(const std::function<bool(const Seen&)>& match, const char* what) {
    std::unique_lock lock(mutex_);
    std::optional<Seen> found;
    // The predicate runs under the lock at each notification and scans all reports so far, so a
    // match that arrived earlier counts too.
    changed_.wait_for(lock, 10s, [&] {
      for (const auto& s : seen_)
        if (match(s)) return found = s, true;
      return false;
    });
    // On timeout, every report seen is listed, to show what came instead.
    if (!found) {
      ADD_FAILURE() << "no report: " << what;
      for (const auto& s : seen_) ADD_FAILURE() << "  seen " << s;
      return {};
    }
    return *found;
  }
  Seen wait_for(const std::string& kind, const std::string& detail, const std::string& path) {
    std::string what = kind + "/" + detail + " " + path;
    return wait_for(
        [&](const Seen& s) {
          // Matches on the last path, which for a rename is the new one.
          return s.kind == kind && s.detail == detail && !s.paths.empty() && s.paths.back() == path;
        },
        what.c_str());
  }
  std::vector<Seen> all() {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  size_t count(const std::function<bool(const Seen&)>& match) {
    std::lock_guard lock(mutex_);
    // Counts the matching reports so far, without waiting.
    return std::count_if(seen_.begin(), seen_.end(), match);
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Seen> seen_;
};

/// Kernel watches of every inotify instance of this process, from /proc.
size_t inotify_watches_in_proc() {
  // Counts the "inotify wd:" lines in the fdinfo of each inotify descriptor, one line per kernel
  // watch, so the check does not rely on FileWatcher's own count.
  size_t count = 0;
  DIR* fds = opendir("/proc/self/fd");
  while (dirent* e = readdir(fds)) {
    char target[64] = {};
    std::string link = std::string("/proc/self/fd/") + e->d_name;
    // An inotify descriptor's link target reads anon_inode:inotify; other descriptors, and entries
    // whose readlink fails such as . and .., are skipped.
    if (readlink(link.c_str(), target, sizeof target - 1) <= 0 || std::string(target) != "anon_inode:inotify")
      continue;
    std::ifstream info(std::string("/proc/self/fdinfo/") + e->d_name);
    for (std::string line; std::getline(info, line);)
      if (line.starts_with("inotify wd:")) ++count;
  }
  closedir(fds);
  return count;
}

class WatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test gets a fresh watcher, so watch ids and kernel watch counts start anew.
    auto created = FileWatcher::create();
    ASSERT_TRUE(created.has_value()) << created.error();
    watcher = std::move(*created);
    root = dir / "drive";
    mkdir(root.c_str(), 0755);
  }
  // Watches root with the given delay and the default for the remaining argument; returns the id,
  // or 0 after a recorded failure.
  WatchId start(Collector& c, std::chrono::milliseconds delay = 200ms) {
    auto id = watcher->watch(root, delay, c.callback());
    EXPECT_TRUE(id.has_value()) << id.error();
    return id.value_or(0);
  }

  TempDir dir;
  std::string root;
  // Declared before the watcher, so they outlive its thread's last delivery.
  Collector c, d, first, second;
  std::unique_ptr<FileWatcher> watcher;
};

TEST_F(WatcherTest, ReportsCreateChangeRenameAndRemoveInside) {
  start(c);
  write_file(root + "/a.txt", "one");
  c.wait_for("create", "file", root + "/a.txt");
  // Appending to the file makes a data change.
  std::ofstream(root + "/a.txt", std::ios::app) << "two";
  c.wait_for("modify", "data", root + "/a.txt");
  ASSERT_EQ(rename((root + "/a.txt").c_str(), (root + "/b.txt").c_str()), 0);
  // A rename inside the watched tree arrives as one report, with mode both.
  Seen renamed = c.wait_for("modify", "rename", root + "/b.txt");
  EXPECT_EQ(renamed.mode, "both");
  EXPECT_EQ(renamed.paths, (std::vector<std::string>{root + "/a.txt", root + "/b.txt"}));
  // chmod changes only metadata.
  ASSERT_EQ(chmod((root + "/b.txt").c_str(), 0600), 0);
  c.wait_for("modify", "metadata", root + "/b.txt");
  ASSERT_EQ(unlink((root + "/b.txt").c_str()), 0);
  c.wait_for("remove", "file", root + "/b.txt");
  // wait_for searches every report so far, so the close that followed the first write to a.txt is
  // still found.
  c.wait_for("access", "close", root + "/a.txt");
}

TEST_F(WatcherTest, EqualReportsWithinTheDelayAreOne) {
  // A long delay, so all the writes below surely fall into one waiting period.
  start(c, 1500ms);
  {
    // Fifty flushed writes, each one a separate data change for the kernel.
    std::ofstream out(root + "/log.txt");
    for (int i = 0; i < 50; ++i) out << i << std::flush;
  }
  write_file(root + "/end.txt", "");
  c.wait_for("create", "file", root + "/end.txt");
  // All the equal data reports that fall within the delay are merged into one.
  EXPECT_EQ(c.count([&](const Seen& s) { return s.detail == "data" && s.paths[0] == root + "/log.txt"; }), 1u);
  // Reports keep the order of the changes.
  auto all = c.all();
  ASSERT_FALSE(all.empty());
  // The first report is the creation of log.txt, which precedes its data changes.
  EXPECT_EQ(all.front().kind, "create");
  EXPECT_EQ(all.front().paths[0], root + "/log.txt");
}

TEST_F(WatcherTest, NewSubfoldersAreWatchedAsTheyAppear) {
  start(c);
  ASSERT_EQ(mkdir((root + "/sub").c_str(), 0755), 0);
  // The new folder must get its own watch before the file inside it appears.
  c.wait_for("create", "folder", root + "/sub");
  write_file(root + "/sub/inner.txt", "x");
  c.wait_for("create", "file", root + "/sub/inner.txt");

  // A tree made in one go: what appears before its watch exists is reported too.
  testing::build_tree(root, {{"deep/er/est/file.txt", "y"}});
  c.wait_for("create", "file", root + "/deep/er/est/file.txt");
  // A later file in the deepest folder proves that folder is now watched.
  write_file(root + "/deep/er/est/later.txt", "z");
  c.wait_for("create", "file", root + "/deep/er/est/later.txt");
}

TEST_F(WatcherTest, RenamedSubfolderReportsItsNewPaths) {
  testing::build_tree(root, {{"old/", ""}, {"old/nested/", ""}});
  start(c);
  ASSERT_EQ(rename((root + "/old").c_str(), (root + "/new").c_str()), 0);
  // The nested folder's watch must follow the rename, so the next write is reported under the new
  // path.
  c.wait_for("modify", "rename", root + "/new");
  write_file(root + "/new/nested/f.txt", "x");
  c.wait_for("create", "file", root + "/new/nested/f.txt");
}

TEST_F(WatcherTest, FoldersMovedOutAndIn) {
  testing::build_tree(root, {{"leaving/", ""}});
  testing::build_tree(dir.path(), {{"outside/deeper/", ""}});
  start(c);
  // Moving a folder out of the watched tree gives a rename with mode from.
  ASSERT_EQ(rename((root + "/leaving").c_str(), (dir / "gone").c_str()), 0);
  Seen out = c.wait_for("modify", "rename", root + "/leaving");
  EXPECT_EQ(out.mode, "from");
  ASSERT_EQ(rename((dir / "outside").c_str(), (root + "/arrived").c_str()), 0);
  // Moving one in gives mode to, and the arrived tree is watched from then on.
  Seen in = c.wait_for("modify", "rename", root + "/arrived");
  EXPECT_EQ(in.mode, "to");
  write_file(root + "/arrived/deeper/f.txt", "x");
  c.wait_for("create", "file", root + "/arrived/deeper/f.txt");
  // The folder that left holds no watch any more: root, arrived, arrived/deeper.
  EXPECT_EQ(watcher->kernel_watch_count(), 3u);
}

TEST_F(WatcherTest, WatchedFolderMovedAwayOrRemoved) {
  testing::build_tree(root, {{"sub/", ""}});
  start(c);
  ASSERT_EQ(rename(root.c_str(), (dir / "renamed").c_str()), 0);
  // The root's own rename is reported with only its old path.
  Seen moved = c.wait_for("modify", "rename", root);
  EXPECT_EQ(moved.mode, "from");
  EXPECT_EQ(moved.paths, std::vector<std::string>{root});
  // Its paths are no longer right, so the watch lets go of the tree.
  EXPECT_EQ(watcher->kernel_watch_count(), 0u);

  std::string other = dir / "other";
  mkdir(other.c_str(), 0755);
  // A second watch on the same watcher, delivered to another collector.
  ASSERT_TRUE(watcher->watch(other, 200ms, d.callback()).has_value());
  ASSERT_EQ(rmdir(other.c_str()), 0);
  d.wait_for("remove", "folder", other);
  // Removing the watched folder frees its watch.
  EXPECT_EQ(watcher->kernel_watch_count(), 0u);
}

TEST_F(WatcherTest, UnwatchFreesKernelWatchesAndStopsReports) {
  // With root, that makes six folders: root, a, a/b, c, c/d and c/d/e.
  testing::build_tree(root, {{"a/", ""}, {"a/b/", ""}, {"c/", ""}, {"c/d/", ""}, {"c/d/e/", ""}});
  size_t before = inotify_watches_in_proc();
  WatchId one = start(first);
  EXPECT_EQ(watcher->kernel_watch_count(), 6u);
  // The count taken before lets the /proc figures isolate this watcher's kernel watches.
  EXPECT_EQ(inotify_watches_in_proc(), before + 6);
  // A second watch of the same tree shares the kernel watches.
  WatchId two = start(second);
  EXPECT_EQ(inotify_watches_in_proc(), before + 6);

  watcher->unwatch(one);
  // The kernel watches stay while the second watch still needs them.
  EXPECT_EQ(inotify_watches_in_proc(), before + 6);
  write_file(root + "/c/d/e/f.txt", "x");
  second.wait_for("create", "file", root + "/c/d/e/f.txt");
  // After unwatch, the first collector gets nothing, even for a change in a folder both watches
  // covered.
  EXPECT_TRUE(first.all().empty());

  watcher->unwatch(two);
  EXPECT_EQ(watcher->kernel_watch_count(), 0u);
  // Only the last unwatch releases the kernel watches.
  EXPECT_EQ(inotify_watches_in_proc(), before);
  watcher->unwatch(two);  // again: nothing happens
}

/// State shared with a callback that may still run while a test ends, so it
/// lives as long as the callback does.
struct Gate {
  std::mutex m;
  std::condition_variable cv;
  bool reached = false;
  bool open = false;
  // Set after watch returns; the callback reads it under the mutex.
  WatchId id = 0;
};

TEST_F(WatcherTest, UnwatchFromInsideTheCallback) {
  // Shared with the callback, so it outlives the test if a late delivery arrives.
  auto gate = std::make_shared<Gate>();
  FileWatcher* w = watcher.get();
  // Held until the id is stored, so a report that arrives earlier waits on the mutex and then
  // reads the right id.
  std::unique_lock lock(gate->m);
  auto id = watcher->watch(root, 50ms, [gate, w](const std::string&) {
    std::lock_guard lock(gate->m);
    // unwatch runs from inside the callback, on the delivering thread, and must return without
    // blocking on that delivery.
    w->unwatch(gate->id);
    gate->reached = true;
    gate->cv.notify_all();
  });
  ASSERT_TRUE(id.has_value());
  gate->id = *id;
  write_file(root + "/x", "1");
  // wait_for releases the lock, which lets the callback run.
  ASSERT_TRUE(gate->cv.wait_for(lock, 10s, [&] { return gate->reached; }));
  EXPECT_EQ(watcher->kernel_watch_count(), 0u);
}

TEST_F(WatcherTest, LostEventsStillReportAChangeOfTheFolder) {
  int queue_limit = 0;
  // Reads the kernel's queue limit; a very large limit would need too many events to overflow.
  std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> queue_limit;
  if (queue_limit <= 0 || queue_limit > 200000) GTEST_SKIP() << "queue limit too large to overflow here";
  // The first report holds the watcher thread, so the kernel's queue fills up.
  auto gate = std::make_shared<Gate>();
  auto open_gate = [gate] {
    std::lock_guard lock(gate->m);
    gate->open = true;
    gate->cv.notify_all();
  };
  // Opened on every way out of the test, so the watcher thread is never left waiting.
  std::unique_ptr<Gate, std::function<void(Gate*)>> opener(gate.get(), [&](Gate*) { open_gate(); });
  auto forward = c.callback();
  auto id = watcher->watch(root, 20ms, [gate, forward](const std::string& json) {
    std::unique_lock lock(gate->m);
    // Only the first report blocks; later ones pass straight through to the collector.
    if (!gate->reached) {
      gate->reached = true;
      gate->cv.notify_all();
      // While the callback is held, the watcher reads no further events, so the changes below pile
      // up in the kernel queue.
      gate->cv.wait(lock, [&] { return gate->open; });
    }
    lock.unlock();
    forward(json);
  });
  ASSERT_TRUE(id.has_value());
  write_file(root + "/first", "");
  {
    std::unique_lock lock(gate->m);
    ASSERT_TRUE(gate->cv.wait_for(lock, 10s, [&] { return gate->reached; }));
  }
  write_file(root + "/p", "");
  write_file(root + "/q", "");
  // Alternating files, so the kernel cannot merge neighbouring events.
  for (int i = 0; i <= queue_limit / 2 + 10; ++i) {
    chmod((root + "/p").c_str(), i % 2 ? 0600 : 0644);
    chmod((root + "/q").c_str(), i % 2 ? 0600 : 0644);
  }
  open_gate();
  // After an overflow the watcher rescans and reports modify/any on the watched folder.
  c.wait_for("modify", "any", root);
  // Watching goes on after the rescan.
  write_file(root + "/after", "");
  c.wait_for("create", "file", root + "/after");
}

TEST_F(WatcherTest, NonRecursiveWatchSeesOnlyTheFolderItself) {
  testing::build_tree(root, {{"sub/", ""}});
  // With false as the last argument, only root gets a kernel watch.
  ASSERT_TRUE(watcher->watch(root, 50ms, c.callback(), false).has_value());
  EXPECT_EQ(watcher->kernel_watch_count(), 1u);
  write_file(root + "/sub/hidden.txt", "x");
  write_file(root + "/seen.txt", "x");
  c.wait_for("create", "file", root + "/seen.txt");
  // Nothing from the subfolder arrives; seen.txt was written afterwards, so waiting for it gave
  // the earlier file time to show.
  EXPECT_EQ(c.count([&](const Seen& s) { return s.paths[0] == root + "/sub/hidden.txt"; }), 0u);
}

TEST_F(WatcherTest, PathThatCannotBeWatchedFailsWithAClearError) {
  auto missing = watcher->watch(root + "/missing", 200ms, c.callback());
  ASSERT_FALSE(missing.has_value());
  // The error quotes the path and ends with the OS error number; 2 is ENOENT, for the missing
  // folder.
  EXPECT_EQ(missing.error().rfind("Cannot watch \"" + root + "/missing\": ", 0), 0u) << missing.error();
  EXPECT_NE(missing.error().find("(os error 2)"), std::string::npos) << missing.error();
  // A failed watch leaves no kernel watch behind.
  EXPECT_EQ(watcher->kernel_watch_count(), 0u);
}

TEST_F(WatcherTest, SingleFileCanBeWatched) {
  std::string file = root + "/single.txt";
  write_file(file, "a");
  // A plain file path is accepted, as well as a folder.
  ASSERT_TRUE(watcher->watch(file, 200ms, c.callback()).has_value());
  std::ofstream(file, std::ios::app) << "b";
  c.wait_for("modify", "data", file);
}

/// Runs `body` in a child process inside a user namespace of its own whose
/// limit of inotify watches is `limit`; returns the child's failure text
/// ("" on success), or nullopt when user namespaces are not available here.
std::optional<std::string> with_watch_limit(int limit, const std::function<std::string()>& body) {
  int out[2];
  // The pipe carries the child's failure text to the parent.
  if (pipe(out) != 0) return "pipe failed";
  pid_t pid = fork();
  if (pid == 0) {
    close(out[0]);
    auto finish = [&](const std::string& text, int code) {
      [[maybe_unused]] auto n = write(out[1], text.data(), text.size());
      _exit(code);
    };
    // Exit code 2 means the namespace or the limit could not be set up; the parent turns it into
    // nullopt, and the test then skips.
    if (unshare(CLONE_NEWUSER) != 0) finish("", 2);
    // Writes the new value into the limit file that this child sees after unshare.
    FILE* f = fopen("/proc/sys/user/max_inotify_watches", "w");
    if (!f || fprintf(f, "%d\n", limit) < 0 || fclose(f) != 0) finish("", 2);
    std::string failure = body();
    finish(failure, failure.empty() ? 0 : 1);
  }
  close(out[1]);
  std::string text;
  char buffer[512];
  // Reads until the child exits and its write end closes.
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 2) return std::nullopt;
  // A failing body exits with 1 and its text; a crash, or a failure with no text, gives "child
  // failed".
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return text.empty() ? "child failed" : text;
  return "";
}

TEST(WatcherLimit, LimitThatStopsTheFolderFailsTheWatch) {
  TempDir dir;
  // With a limit of zero, not even the watched folder itself can get a watch.
  auto result = with_watch_limit(0, [&]() -> std::string {
    auto watcher = FileWatcher::create();
    if (!watcher) return watcher.error();
    auto id = (*watcher)->watch(dir.path(), 200ms, [](const std::string&) {});
    if (id) return "watch started despite the limit";
    // The error must name the limit that stopped the watch.
    if (id.error().find("limit of watched folders") == std::string::npos) return "unclear error: " + id.error();
    return "";
  });
  if (!result) GTEST_SKIP() << "user namespaces are not available";
  EXPECT_EQ(*result, "");
}

TEST(WatcherLimit, SubfolderOverTheLimitStillReportsAChangeOfTheFolder) {
  TempDir dir;
  testing::build_tree(dir.path(), {{"a/", ""}, {"b/", ""}, {"c/", ""}});
  // With a limit of two, at most two of the four folders (the root, a, b and c) get a watch.
  auto result = with_watch_limit(2, [&]() -> std::string {
    Collector c;  // outlives the watcher below
    auto watcher = FileWatcher::create();
    if (!watcher) return watcher.error();
    auto id = (*watcher)->watch(dir.path(), 50ms, c.callback());
    if (!id) return "watch failed: " + id.error();
    // A subfolder past the limit is reported as modify/any on the watched root, carrying only the
    // root's path.
    Seen s = c.wait_for("modify", "any", dir.path());
    if (s.paths != std::vector<std::string>{dir.path()}) return "no report of the folder";
    return "";
  });
  if (!result) GTEST_SKIP() << "user namespaces are not available";
  EXPECT_EQ(*result, "");
}

}  // namespace
}  // namespace bramblebox::shell
