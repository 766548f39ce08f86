/*
 * Tests save_index, which must replace index.json whole and leave no other file in its folder
 * whether it succeeds or fails. Failures are forced with real conditions: a folder where the file
 * goes, a missing parent, a file size limit. The tests also cover the drive lock, which serializes
 * load, change and save cycles between threads with flock on the drive's meta folder. The lock
 * tests read /proc/locks to see a second holder blocked in the kernel before the first is let go.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "drive/index_json.h"
#include "drive/lock.h"
#include "drive/open.h"
#include "fs_check.h"
#include "tree.h"

namespace bramblebox::drive {
namespace {

using bramblebox::testing::build_tree;
using bramblebox::testing::read_file;
using bramblebox::testing::TempDir;
using bramblebox::testing::write_file;
namespace fs = std::filesystem;
using bramblebox::testing::names_in;
using bramblebox::testing::path_exists;
using bramblebox::testing::stderr_of;


/// Polls /proc/locks until a blocked flock() waiter on the folder at `path`
/// shows up; false after a generous deadline.
bool lock_has_waiter(const std::string& path) {
  struct stat info;
  // /proc/locks lists device and inode numbers, not paths, so the lock is found by the folder's
  // inode.
  if (::stat(path.c_str(), &info) != 0) return false;
  // The leading ":" and trailing space keep this inode from matching inside a longer number.
  std::string inode = ":" + std::to_string(info.st_ino) + " ";
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);)
      if (line.find("-> FLOCK") != std::string::npos && line.find(inode) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

// 50 versions of 50 files make the pretty-printed index far larger than the 4096-byte file size
// limit used below.
Index big_index() {
  Index index = new_index();
  index.name = "big";
  for (int v = 1; v <= 50; ++v) {
    Version version;
    version.id = std::to_string(v);
    for (int f = 0; f < 50; ++f) version.files.insert_or_assign("file-" + std::to_string(f), std::string(40, 'a'));
    index.versions[version.id] = version;
  }
  return index;
}

TEST(SaveIndex, ReplacesTheFileWhole) {
  TempDir dir;
  std::string path = dir / "index.json";
  // The old content must be gone entirely afterwards, not partly overwritten.
  write_file(path, std::string(100000, 'x'));
  Index index = big_index();
  ASSERT_TRUE(save_index(index, path).has_value());
  EXPECT_EQ(read_file(path), write_index_pretty(index));
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"index.json"});
  struct stat info;
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  // The umask can only be read by setting it, so it is set to 0 and put straight back; the saved
  // file should carry 0666 less the umask.
  mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask);
}

TEST(SaveIndex, FailedRenameLeavesNoTemporaryFile) {
  TempDir dir;
  // A folder named index.json with a file in it cannot be replaced by a file, so the save fails
  // with "Is a directory".
  build_tree(dir.path(), {{"index.json/inside", "x"}});
  ::testing::internal::CaptureStderr();
  auto saved = save_index(new_index(), dir / "index.json");
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(saved.error(), "Failed to write drive index");
  EXPECT_EQ(err, "Failed to write drive index: Is a directory (os error 21)\n");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"index.json"});
}

TEST(SaveIndex, MissingFolderFails) {
  TempDir dir;
  ::testing::internal::CaptureStderr();
  auto saved = save_index(new_index(), dir / "gone/index.json");
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(saved.error(), "Failed to write drive index");
  EXPECT_EQ(err, "Failed to write drive index: No such file or directory (os error 2)\n");
}

TEST(SaveIndex, CutOffWriteKeepsTheOldFile) {
  // A file size limit makes the write fail part-way, as a full disk would.
  TempDir dir;
  std::string path = dir / "index.json";
  write_file(path, "old");
  // Going past RLIMIT_FSIZE raises SIGXFSZ, which would end the process; ignoring it makes the
  // write fail with "File too large" instead.
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction previous;
  ::sigaction(SIGXFSZ, &ignore, &previous);
  rlimit saved_limit;
  ::getrlimit(RLIMIT_FSIZE, &saved_limit);
  rlimit small = saved_limit;
  small.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  ::testing::internal::CaptureStderr();
  auto saved = save_index(big_index(), path);
  std::string err = ::testing::internal::GetCapturedStderr();
  ::setrlimit(RLIMIT_FSIZE, &saved_limit);
  ::sigaction(SIGXFSZ, &previous, nullptr);
  EXPECT_EQ(saved.error(), "Failed to write drive index");
  EXPECT_EQ(err, "Failed to write drive index: File too large (os error 27)\n");
  EXPECT_EQ(read_file(path), "old");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"index.json"});
}

TEST(DriveLock, RefusedPathsGiveAnEmptyLockAndLoadDriveAnswers) {
  TempDir dir;
  // Both the empty and the missing path fail before the callback runs and without creating
  // anything in dir.
  auto empty = with_drive_lock("", [](Drive&) -> Result<int> { return 1; });
  EXPECT_EQ(empty.error(), "Path is empty");
  auto missing = with_drive_lock(dir / "gone", [](Drive&) -> Result<int> { return 1; });
  EXPECT_EQ(missing.error(), "Path \"" + dir.path() + "/gone\" does not exist");
  EXPECT_TRUE(names_in(dir.path()).empty());
}

TEST(DriveLock, MetaFolderInTheWayIsReported) {
  TempDir dir;
  // A file named .bramblebox where the meta folder must go makes the folder's creation fail with
  // "File exists".
  build_tree(dir.path(), {{"site/.bramblebox", "file"}});
  ::testing::internal::CaptureStderr();
  auto lock = acquire_drive_lock(dir / "site");
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(lock.error(), "Failed to create drive meta folder");
  EXPECT_EQ(err, "Failed to create drive meta folder: File exists (os error 17)\n");
}

TEST(DriveLock, SecondHolderWaitsAndBothChangesSurvive) {
  TempDir dir;
  build_tree(dir.path(), {{"site/", ""}});
  std::string path = dir / "site";
  std::atomic<bool> first_inside{false};
  std::atomic<bool> release_first{false};
  std::atomic<bool> second_inside{false};

  std::thread first([&] {
    auto result = with_drive_lock(path, [&](Drive& drive) -> Result<void> {
      first_inside = true;
      // Hold the lock until the main thread has seen the second one wait.
      while (!release_first) std::this_thread::yield();
      drive.index.warnings.push_back("first");
      return save_index(drive.index, drive.index_path);
    });
    EXPECT_TRUE(result.has_value());
  });
  while (!first_inside) std::this_thread::yield();

  std::thread second([&] {
    auto result = with_drive_lock(path, [&](Drive& drive) -> Result<void> {
      second_inside = true;
      drive.index.warnings.push_back("second");
      return save_index(drive.index, drive.index_path);
    });
    EXPECT_TRUE(result.has_value());
  });
  // Wait until the kernel lists the second thread as blocked on the lock,
  // then check it has not entered.
  ASSERT_TRUE(lock_has_waiter(path + "/.bramblebox"));
  // second_inside is read only after the kernel shows the second thread waiting, so false here
  // means it is blocked rather than slow to start.
  EXPECT_FALSE(second_inside);
  release_first = true;
  first.join();
  second.join();
  auto drive = load_drive(path);
  ASSERT_TRUE(drive.has_value());
  // Each holder loads the index inside the lock, so the second sees "first" already saved and
  // appends after it.
  EXPECT_EQ(drive->index.warnings, (std::vector<std::string>{"first", "second"}));
}

TEST(DriveLock, ManyWritersLoseNothing) {
  TempDir dir;
  build_tree(dir.path(), {{"site/", ""}});
  std::string path = dir / "site";
  std::vector<std::thread> threads;
  // 8 threads doing 5 cycles each give 40 warnings; any update lost to an overlapping load and
  // save would leave fewer.
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 5; ++i) {
        auto result = with_drive_lock(path, [&](Drive& drive) -> Result<void> {
          drive.index.warnings.push_back(std::to_string(t) + "-" + std::to_string(i));
          return save_index(drive.index, drive.index_path);
        });
        EXPECT_TRUE(result.has_value());
      }
    });
  for (auto& thread : threads) thread.join();
  auto drive = load_drive(path);
  ASSERT_TRUE(drive.has_value());
  EXPECT_EQ(drive->index.warnings.size(), 40u);
}

TEST(DriveLock, WaiterAfterRemovalLocksTheNewMetaFolder) {
  TempDir dir;
  build_tree(dir.path(), {{"site/", ""}});
  std::string path = dir / "site";
  auto held = acquire_drive_lock(path);
  ASSERT_TRUE(held.has_value());
  std::atomic<bool> got{false};
  std::thread waiter([&] {
    auto lock = acquire_drive_lock(path);
    EXPECT_TRUE(lock.has_value());
    got = true;
  });
  // The meta folder is deleted while the lock is held, and assigning an empty DriveLock releases
  // it; the waiter must then end up holding a newly created meta folder.
  fs::remove_all(dir / "site/.bramblebox");
  *held = DriveLock();
  waiter.join();
  EXPECT_TRUE(got);
  EXPECT_TRUE(fs::is_directory(dir / "site/.bramblebox"));
}

}  // namespace
}  // namespace bramblebox::drive
