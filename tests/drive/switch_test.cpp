/*
 * Tests for drive::switch_version, plus the sort_by_depth and normal_path helpers it relies on.
 * Each test builds a folder with build_tree and records versions with create_new_version, then
 * changes the folder and switches back. It then compares the whole tree with read_tree and checks
 * single entries with lstat. Switches always run through switch_within_deadline, so a switch that
 * blocks on a named pipe fails the test instead of stalling it.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include "drive/commands.h"
#include "drive/paths.h"
#include "drive/switch.h"
#include "recorded_versions.h"
#include "tree.h"

namespace bramblebox::testing {
namespace {

// Uses lstat, so links are described rather than followed; on any failure the mode is zeroed and
// the other fields stay zero.
struct stat lstat_of(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) info.st_mode = 0;
  return info;
}

// A dangling link still exists here, because lstat_of does not follow it.
bool exists(const std::string& path) { return lstat_of(path).st_mode != 0; }

/// Records the folder's present state and gives the version id.
std::string record(const std::string& drive) {
  // Throws instead of returning an error, so a failed recording stops the test at once with the
  // reason.
  auto answer = drive::create_new_version(drive, "tester", std::nullopt);
  if (!answer) throw std::runtime_error(answer.error());
  return answer->index.current;
}

std::string stored_current(const std::string& drive) {
  auto loaded = drive::get_drive(drive);
  if (!loaded) throw std::runtime_error(loaded.error());
  return loaded->index.current;
}

/// Runs the switch on another thread and gives up waiting after a generous
/// deadline, so a switch that blocks (on a named pipe) fails the test instead
/// of hanging it.
Result<drive::Drive> switch_within_deadline(const std::string& drive, const std::string& version) {
  // The lambda captures both strings by copy, so the thread does not depend on the caller's
  // arguments staying alive.
  auto running = std::async(std::launch::async, [=] { return drive::switch_version(drive, version, "tester"); });
  if (running.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    ADD_FAILURE() << "switch_version did not finish";
    // Aborting instead of returning is needed because the destructor of a future from std::async
    // waits for the thread, which would hang here anyway.
    std::abort();
  }
  return running.get();
}

// "/d//y/" counts as two components despite its doubled and trailing slashes, and x, y, a and z
// keep their input order among the two-component paths.
TEST(SortByDepth, FewestComponentsFirstAndStable) {
  std::vector<std::string> paths = {"/d/a/b", "/d/x", "/d//y/", "/d/a", "/d/a/b/c", "/d/z", "/d/q/r"};
  drive::sort_by_depth(paths);
  EXPECT_EQ(paths, (std::vector<std::string>{"/d/x", "/d//y/", "/d/a", "/d/z", "/d/a/b", "/d/q/r", "/d/a/b/c"}));
}

TEST(NormalPath, DoubledAndTrailingSlashesMakeNoDifference) {
  EXPECT_EQ(drive::normal_path("/a//b/"), "/a/b");
  EXPECT_EQ(drive::normal_path("a/b"), "a/b");
  EXPECT_EQ(drive::normal_path("/"), "/");
}

TEST(SwitchVersion, ChangedMovedAndUnchangedFiles) {
  TempDir drive;
  build_tree(drive.path(), {{"keep.txt", "same bytes"},
                            {"change.txt", "first"},
                            {"moved/old.txt", "mover"},
                            {"docs/a.txt", "a"}});
  // An old modification time shows whether the unchanged file was touched.
  struct timeval old_times[2] = {{1000000000, 0}, {1000000000, 0}};
  // The old time is set before version 1 is recorded, so the recorded state already carries it.
  ASSERT_EQ(::utimes((drive / "keep.txt").c_str(), old_times), 0);
  const Tree first = read_tree(drive.path());
  ASSERT_EQ(record(drive.path()), "1");

  write_file(drive / "change.txt", "second");
  ASSERT_EQ(::mkdir((drive / "renamed").c_str(), 0755), 0);
  ASSERT_EQ(::rename((drive / "moved/old.txt").c_str(), (drive / "renamed/new.txt").c_str()), 0);
  ASSERT_EQ(::rmdir((drive / "moved").c_str()), 0);
  write_file(drive / "added.txt", "added");
  ASSERT_EQ(record(drive.path()), "2");
  // The inode is taken after the second recording, so an unchanged inode after the switch means
  // the file was neither rewritten nor replaced.
  const ino_t keep_inode = lstat_of(drive / "keep.txt").st_ino;
  // If the switch renamed this file back to moved/old.txt, the restored file would keep this old
  // time.
  ASSERT_EQ(::utimes((drive / "renamed/new.txt").c_str(), old_times), 0);

  auto answer = switch_within_deadline(drive.path(), "1");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->index.current, "1");
  EXPECT_EQ(stored_current(drive.path()), "1");
  EXPECT_EQ(read_tree(drive.path()), first) << describe(read_tree(drive.path()));

  struct stat keep = lstat_of(drive / "keep.txt");
  EXPECT_EQ(keep.st_ino, keep_inode);
  EXPECT_EQ(keep.st_mtim.tv_sec, 1000000000);
  // The moved file is not moved back (that would keep its old time): it was
  // removed and copied from the archive.
  EXPECT_NE(lstat_of(drive / "moved/old.txt").st_mtim.tv_sec, 1000000000);

  // A restored file has the archive file's permission bits.
  auto loaded = drive::get_drive(drive.path());
  ASSERT_TRUE(loaded);
  // The version's files map gives the archive name for each path, joined onto the drive's archive
  // folder.
  const std::string archived = drive::join_path(loaded->archive_path, loaded->index.versions["1"].files.at("change.txt"));
  EXPECT_EQ(lstat_of(drive / "change.txt").st_mode & 07777, lstat_of(archived).st_mode & 07777);

  // And back to the second version, through a path text with a trailing "/".
  auto back = switch_within_deadline(drive.path() + "/", "2");
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(read_file(drive / "change.txt"), "second");
  EXPECT_EQ(read_file(drive / "renamed/new.txt"), "mover");
  EXPECT_FALSE(exists(drive / "moved"));
  EXPECT_EQ(stored_current(drive.path()), "2");
}

// In the expected tree, "gone" and "sub" vanish with their .DS_Store, Thumbs.db, meta-word file
// and fifo inside. ".DS_Store" files survive only where their folder stays, and a folder named
// .DS_Store gets no exception.
TEST(SwitchVersion, FoldersTheTargetLacksGoWithIgnoredFilesInside) {
  TempDir drive;
  build_tree(drive.path(), {{"empty/", ""}, {"kept/file.txt", "k"}});
  ASSERT_EQ(record(drive.path()), "1");
  build_tree(drive.path(), {{".DS_Store", "top-level, survives"},
                            {"kept/.DS_Store", "in a kept folder, survives"},
                            {"empty/now-full.txt", "x"},
                            {"gone/.DS_Store", "d"},
                            {"gone/Thumbs.db", "t"},
                            {"gone/deeper/plan.bramblebox.txt", "meta word, goes with its parent"},
                            {"sub/.DS_Store/inner.txt", "inside a folder named .DS_Store"}});
  // A fifo inside a removed folder must be deleted without being opened, or the deadline in
  // switch_within_deadline trips.
  ASSERT_EQ(::mkfifo((drive / "gone/pipe").c_str(), 0644), 0);
  ASSERT_EQ(record(drive.path()), "2");

  auto answer = switch_within_deadline(drive.path(), "1");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(read_tree(drive.path()), (Tree{{".DS_Store", "top-level, survives"},
                                           {"empty/", ""},
                                           {"kept/", ""},
                                           {"kept/.DS_Store", "in a kept folder, survives"},
                                           {"kept/file.txt", "k"}}))
      << describe(read_tree(drive.path()));
}

// Version 1 is recorded from an empty folder, so switching to it removes every recorded file and
// folder.
TEST(SwitchVersion, EmptyVersionLeavesOnlyTheMetaFolderAndTopLevelExceptions) {
  TempDir drive;
  ASSERT_EQ(record(drive.path()), "1");
  build_tree(drive.path(), {{"a.txt", "a"},
                            {"b/c.txt", "c"},
                            {".DS_Store", "x"},
                            {"Thumbs.db", "y"},
                            {"notes.bramblebox.txt", "meta word at the top"},
                            {".bramblebox/custom.txt", "mine"}});
  ASSERT_EQ(record(drive.path()), "2");
  auto loaded = drive::get_drive(drive.path());
  // The archive snapshot is compared afterwards to show the switch adds nothing to the archive and
  // removes nothing from it.
  const Tree archive_before = read_tree(loaded->archive_path, {});

  auto answer = switch_within_deadline(drive.path(), "1");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(read_tree(drive.path()),
            (Tree{{".DS_Store", "x"}, {"Thumbs.db", "y"}, {"notes.bramblebox.txt", "meta word at the top"}}))
      << describe(read_tree(drive.path()));
  // Files the user put into the meta folder are left alone.
  EXPECT_EQ(read_file(drive / ".bramblebox/custom.txt"), "mine");
  EXPECT_EQ(read_tree(loaded->archive_path, {}), archive_before);
}

TEST(SwitchVersion, SymbolicLinks) {
  TempDir drive, outside;
  build_tree(outside.path(), {{"target.txt", "T"},
                              {"other.txt", "O1"},
                              {"folder/inside.txt", "untouched"},
                              {"folder2/inside.txt", "untouched too"}});
  // A "->" value makes build_tree create a symbolic link to the named path.
  build_tree(drive.path(), {{"link-same", "->" + (outside / "target.txt")},
                            {"link-changed", "->" + (outside / "other.txt")},
                            {"spot/", ""}});
  ASSERT_EQ(record(drive.path()), "1");
  write_file(outside / "other.txt", "O2");
  ASSERT_EQ(::rmdir((drive / "spot").c_str()), 0);
  // "spot" turns from an empty folder into a link to folder2, so the switch back must replace the
  // link and not descend into folder2.
  build_tree(drive.path(), {{"spot", "->" + (outside / "folder2")}, {"link-dir", "->" + (outside / "folder")}});
  ASSERT_EQ(record(drive.path()), "2");

  auto answer = switch_within_deadline(drive.path(), "1");
  ASSERT_TRUE(answer) << answer.error();
  // Matching content: the link stays a link.
  EXPECT_TRUE(S_ISLNK(lstat_of(drive / "link-same").st_mode));
  // Changed content: the link is replaced by a regular file; its target is not written.
  EXPECT_TRUE(S_ISREG(lstat_of(drive / "link-changed").st_mode));
  // Version 1 recorded the link's content "O1", so the restored regular file holds O1 while the
  // file outside keeps O2.
  EXPECT_EQ(read_file(drive / "link-changed"), "O1");
  EXPECT_EQ(read_file(outside / "other.txt"), "O2");
  // A link to a folder the target lacks goes as a link; an empty folder of
  // the target takes the place of a link to a folder.
  EXPECT_FALSE(exists(drive / "link-dir"));
  EXPECT_TRUE(S_ISDIR(lstat_of(drive / "spot").st_mode));
  // Nothing outside the drive changed, so removing the folder links did not remove what they point
  // to.
  EXPECT_EQ(read_tree(outside.path()), (Tree{{"folder/", ""},
                                             {"folder/inside.txt", "untouched"},
                                             {"folder2/", ""},
                                             {"folder2/inside.txt", "untouched too"},
                                             {"other.txt", "O2"},
                                             {"target.txt", "T"}}));
}

TEST(SwitchVersion, NamedPipesAreNeverOpened) {
  TempDir drive;
  build_tree(drive.path(), {{"a.txt", "one"}});
  ASSERT_EQ(::mkfifo((drive / "pipe").c_str(), 0644), 0);
  ASSERT_EQ(record(drive.path()), "1");
  write_file(drive / "a.txt", "two");
  ASSERT_EQ(record(drive.path()), "2");
  auto answer = switch_within_deadline(drive.path(), "1");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(read_file(drive / "a.txt"), "one");
  EXPECT_TRUE(S_ISFIFO(lstat_of(drive / "pipe").st_mode));
}

TEST(SwitchVersion, MissingArchiveFileEndsTheSwitchAndCurrentStays) {
  TempDir drive;
  build_tree(drive.path(), {{"a.txt", "A1"}, {"b.txt", "B1"}, {"c.txt", "C1"}});
  ASSERT_EQ(record(drive.path()), "1");
  build_tree(drive.path(), {{"a.txt", "A2"}, {"b.txt", "B2"}, {"c.txt", "C2"}});
  ASSERT_EQ(record(drive.path()), "2");
  auto loaded = drive::get_drive(drive.path());
  const std::string missing = drive::join_path(loaded->archive_path, loaded->index.versions["1"].files.at("b.txt"));
  // Deleting b.txt's archive file makes the copy of b.txt fail partway through the switch.
  ASSERT_EQ(::unlink(missing.c_str()), 0);

  ::testing::internal::CaptureStderr();
  auto answer = switch_within_deadline(drive.path(), "1");
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Failed to copy file");
  EXPECT_EQ(err, "Failed to copy file \"" + missing + "\" to \"" + (drive / "b.txt") +
                     "\": No such file or directory (os error 2)\n");
  // a.txt is already restored when the copy of b.txt fails, and c.txt is already gone.
  EXPECT_EQ(read_tree(drive.path()), (Tree{{"a.txt", "A1"}}));
  // A failed switch leaves the stored current version at 2.
  EXPECT_EQ(stored_current(drive.path()), "2");

  // The version still named current describes the folder before the switch,
  // so switching to it brings every removed file back.
  auto recovered = switch_within_deadline(drive.path(), "2");
  ASSERT_TRUE(recovered) << recovered.error();
  EXPECT_EQ(read_tree(drive.path()), (Tree{{"a.txt", "A2"}, {"b.txt", "B2"}, {"c.txt", "C2"}}));
}

TEST(SwitchVersion, CurrentVersionAndUnknownVersion) {
  TempDir drive;
  build_tree(drive.path(), {{"a.txt", "a"}});
  ASSERT_EQ(record(drive.path()), "1");
  const std::string index = drive / ".bramblebox/index.json";
  const std::string before = read_file(index);
  const struct stat index_before = lstat_of(index);

  // Switching to the version that is already current rewrites nothing.
  auto same = switch_within_deadline(drive.path(), "1");
  ASSERT_TRUE(same) << same.error();
  EXPECT_EQ(same->index.current, "1");
  EXPECT_EQ(read_file(index), before);
  // Same inode means index.json was not replaced, not just rewritten with equal bytes.
  EXPECT_EQ(lstat_of(index).st_ino, index_before.st_ino);

  // An unknown id is answered after the present state was recorded.
  write_file(drive / "a.txt", "changed");
  // Ids must match exactly: a leading zero or a leading space does not name version 1.
  for (const char* id : {"7", "01", " 1"}) {
    auto unknown = switch_within_deadline(drive.path(), id);
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), "Version not found");
  }
  // Three failed attempts leave the current version at 2, so each attempt after the first did not
  // create a further version for the unchanged folder.
  EXPECT_EQ(stored_current(drive.path()), "2");
  EXPECT_EQ(read_file(drive / "a.txt"), "changed");
}

TEST(SwitchVersion, FolderEqualToAnotherVersionSwitchesFromThatVersion) {
  TempDir drive;
  build_tree(drive.path(), {{"a.txt", "one"}});
  ASSERT_EQ(record(drive.path()), "1");
  write_file(drive / "a.txt", "two");
  ASSERT_EQ(record(drive.path()), "2");
  write_file(drive / "a.txt", "three");
  ASSERT_EQ(record(drive.path()), "3");
  // Put the folder back to version 1 by hand, then switch to 2.
  write_file(drive / "a.txt", "one");
  // The folder equals version 1 by hand, so only three versions exist afterwards and no new one is
  // recorded for it.
  auto answer = switch_within_deadline(drive.path(), "2");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->index.versions.size(), 3u);
  EXPECT_EQ(read_file(drive / "a.txt"), "two");
}

TEST(SwitchVersion, EntriesThatCannotBeWrittenSafelyAreSkipped) {
  TempDir outer;
  const std::string drive = outer / "drive";
  build_tree(drive, {{"present.txt", "p"}});
  ASSERT_EQ(record(drive), "1");
  // archive_content stores "payload" in the archive and gives its content id, which the
  // hand-written version 9 reuses.
  const std::string hash = archive_content(drive, "payload");
  const std::string fake(40, 'c');
  // Version 9 is written directly, with paths that leave the drive through "..", an absolute path,
  // a path inside the meta archive, and a content id written in capitals.
  store_version(drive, "9",
                drive::FilesMap{{"../escaped.txt", hash},
                                {"../sibling/", ""},
                                {"a/../../up.txt", hash},
                                {"/tmp/absolute-switch-escape.txt", hash},
                                {".bramblebox/archive/" + fake, hash},
                                {"upper.txt", "ABCDEF0123456789ABCDEF0123456789ABCDEF01"},
                                {"ok/fine.txt", hash}});
  auto answer = switch_within_deadline(drive, "9");
  ASSERT_TRUE(answer) << answer.error();
  // Of all the entries, only ok/fine.txt is written.
  EXPECT_EQ(read_tree(drive), (Tree{{"ok/", ""}, {"ok/fine.txt", "payload"}})) << describe(read_tree(drive));
  // Excluding "drive", the outer folder must stay empty, so no "../" entry landed beside the
  // drive.
  EXPECT_EQ(read_tree(outer.path(), {"drive"}), Tree{});
  EXPECT_FALSE(exists("/tmp/absolute-switch-escape.txt"));
  EXPECT_FALSE(exists(drive + "/.bramblebox/archive/" + fake));
}

TEST(SwitchVersion, DanglingLinkWhereTheTargetHasAFileIsReplacedNotFollowed) {
  TempDir drive, outside;
  build_tree(drive.path(), {{"a.txt", "wanted"}});
  ASSERT_EQ(record(drive.path()), "1");
  ASSERT_EQ(::unlink((drive / "a.txt").c_str()), 0);
  // a.txt becomes a link to a file that does not exist.
  build_tree(drive.path(), {{"a.txt", "->" + (outside / "written-through.txt")}});
  ASSERT_EQ(record(drive.path()), "2");
  auto answer = switch_within_deadline(drive.path(), "1");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_TRUE(S_ISREG(lstat_of(drive / "a.txt").st_mode));
  EXPECT_EQ(read_file(drive / "a.txt"), "wanted");
  // Writing through the link would have created this outside file, so its absence shows the link
  // was removed before the copy.
  EXPECT_FALSE(exists(outside / "written-through.txt"));
}

TEST(SwitchVersion, RemovesThePreviewCopyOfTheTarget) {
  // TemporaryHome is set up before any preview is created, and previews are created for both
  // versions before the switch.
  TemporaryHome home;
  TempDir drive;
  build_tree(drive.path(), {{"a.txt", "one"}});
  ASSERT_EQ(record(drive.path()), "1");
  write_file(drive / "a.txt", "two");
  ASSERT_EQ(record(drive.path()), "2");
  auto first = drive::create_preview(drive.path(), "1");
  auto second = drive::create_preview(drive.path(), "2");
  ASSERT_TRUE(first && second);
  ASSERT_TRUE(switch_within_deadline(drive.path(), "1"));
  // Only the preview of the version switched to is removed; the other preview stays.
  EXPECT_FALSE(exists(*first));
  EXPECT_TRUE(exists(*second));
}

}  // namespace
}  // namespace bramblebox::testing
