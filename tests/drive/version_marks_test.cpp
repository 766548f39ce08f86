/*
 * Tests the commands that mark stored versions: labels, the keep flag, the keep-hours setting and
 * removal. Each test builds a drive with three recorded versions, runs a command, then checks both
 * the index the command returns and the index parsed back from index.json, so a returned answer
 * that differs from what was written shows up. Where a command must fail, the raw index text is
 * compared before and after to show nothing was written. The one exception, where a failing
 * command still stores its setting, is tested on purpose.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "drive/commands.h"
#include "drive/index_json.h"
#include "drive/paths.h"
#include "recorded_versions.h"
#include "tree.h"

namespace bramblebox::testing {
namespace {

using drive::FilesMap;

// Raw text of the drive's index file; comparing two reads shows byte for byte whether a command
// wrote anything.
std::string index_text(const TempDir& drive) { return read_file(drive / ".bramblebox/index.json"); }

// Parses the index from disk for the checks below.
drive::Index stored(const TempDir& drive) {
  auto index = drive::read_index(index_text(drive));
  // Throws instead of returning, so a test whose index no longer parses fails with this message
  // rather than dereferencing an empty result.
  if (!index) throw std::runtime_error("index.json unreadable");
  return *index;
}

/// A drive with versions 1, 2 (current) and 3, each with its own content.
void three_versions(const TempDir& drive) {
  // Only version 2 is stored with the final true, which makes it current; the removal and
  // retention tests depend on that.
  store_version(drive.path(), "1", files_of(drive.path(), {{"a.txt", "one"}}));
  store_version(drive.path(), "2", files_of(drive.path(), {{"a.txt", "two"}}), true);
  store_version(drive.path(), "3", files_of(drive.path(), {{"a.txt", "three"}}));
}

TEST(VersionMarks, UnknownIdsAreNotFoundAndWriteNothing) {
  TempDir drive;
  three_versions(drive);
  const std::string before = index_text(drive);
  // Each id either is absent or differs from a stored one only by leading zeros, spaces, an extra
  // .0 piece or emptiness, and each must be rejected even though "01" and "1" have the same
  // numeric parts.
  for (const char* id : {"4", "01", " 1", "1 ", "1.0", ""}) {
    for (auto answer : {drive::set_version_label(drive.path(), id, "x"), drive::keep_version(drive.path(), id),
                        drive::remove_version(drive.path(), id)}) {
      ASSERT_FALSE(answer) << id;
      EXPECT_EQ(answer.error(), "Version not found") << id;
    }
  }
  // None of the eighteen failing calls, six ids times three commands, may have touched the file.
  EXPECT_EQ(index_text(drive), before);
}

TEST(SetVersionLabel, StoresReplacesAndKeepsTheEmptyText) {
  TempDir drive;
  three_versions(drive);
  // The label holds a quote, a newline, a slash and a non-ASCII letter, so this also checks that
  // the index file escapes them and reads them back unchanged.
  auto labelled = drive::set_version_label(drive.path(), "2", "Draft \"one\"\n/é");
  ASSERT_TRUE(labelled) << labelled.error();
  EXPECT_EQ(labelled->index.versions["2"].label, "Draft \"one\"\n/é");
  EXPECT_EQ(stored(drive).versions["2"].label, "Draft \"one\"\n/é");
  // Setting a label must leave the keep flag as it was.
  EXPECT_EQ(stored(drive).versions["2"].keep, false);

  ASSERT_TRUE(drive::set_version_label(drive.path(), "2", "final"));
  EXPECT_EQ(stored(drive).versions["2"].label, "final");
  ASSERT_TRUE(drive::set_version_label(drive.path(), "1", ""));
  // An empty label is stored as present but empty, unlike version 3, which never got a label and
  // reads back as nullopt.
  EXPECT_EQ(stored(drive).versions["1"].label, std::optional<std::string>(""));
  // The raw text check shows that the empty label key is actually written to the file.
  EXPECT_NE(index_text(drive).find("\"label\": \"\""), std::string::npos);
  EXPECT_EQ(stored(drive).versions["3"].label, std::nullopt);
}

TEST(KeepVersion, MarksAndRewritesWhenAlreadyKept) {
  TempDir drive;
  three_versions(drive);
  auto kept = drive::keep_version(drive.path(), "2");
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_TRUE(kept->index.versions["2"].keep);
  EXPECT_TRUE(stored(drive).versions["2"].keep);
  const std::string once = index_text(drive);
  struct stat first {};
  ::stat((drive / ".bramblebox/index.json").c_str(), &first);
  // Keeping an already kept version still succeeds and writes the same text again.
  auto again = drive::keep_version(drive.path(), "2");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->index, kept->index);
  EXPECT_EQ(index_text(drive), once);
  // Identical bytes cannot prove a second write happened, so a changed inode or modification time
  // is taken as the evidence.
  struct stat second {};
  ::stat((drive / ".bramblebox/index.json").c_str(), &second);
  // Written again: the file was replaced.
  EXPECT_TRUE(second.st_ino != first.st_ino || second.st_mtim.tv_nsec != first.st_mtim.tv_nsec ||
              second.st_mtim.tv_sec != first.st_mtim.tv_sec);
}

TEST(SetKeepHours, StoresThenAppliesRetention) {
  TempDir drive;
  three_versions(drive);
  // Version 3 is kept so that retention must spare it.
  ASSERT_TRUE(drive::keep_version(drive.path(), "3"));
  // Every version is stamped in 2020: with 0 hours, all but the kept and the
  // current one go.
  auto answer = drive::set_keep_hours(drive.path(), 0);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->index.keep_hours, 0u);
  std::vector<std::string> ids;
  for (const auto& [id, version] : answer->index.versions) ids.push_back(id);
  // With a zero-hour window, only the current version 2 and the kept version 3 survive.
  EXPECT_EQ(ids, (std::vector<std::string>{"2", "3"}));
  EXPECT_EQ(stored(drive).versions.size(), 2u);
  EXPECT_EQ(stored(drive).keep_hours, 0u);
}

TEST(SetKeepHours, CutoffOutOfRangeStillStoresTheSetting) {
  TempDir drive;
  three_versions(drive);
  // The largest unsigned 32-bit hour count makes the cutoff incalculable; the command fails after
  // it has already stored the setting, and no version is removed.
  auto answer = drive::set_keep_hours(drive.path(), 4294967295u);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Failed to calculate cutoff date");
  EXPECT_EQ(stored(drive).keep_hours, 4294967295u);
  EXPECT_EQ(stored(drive).versions.size(), 3u);
}

TEST(SetKeepHours, MakesAPlainFolderADrive) {
  TempDir drive;
  // On a folder with no index yet, setting keep hours creates the index.
  auto answer = drive::set_keep_hours(drive.path(), 24);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(stored(drive).keep_hours, 24u);
}

TEST(RemoveVersion, RulesAndWhatStays) {
  TemporaryHome home;
  TempDir drive;
  three_versions(drive);
  ASSERT_TRUE(drive::keep_version(drive.path(), "1"));

  const std::string before = index_text(drive);
  // Removing the current version is refused, and the index text below shows it was refused before
  // any write.
  auto current = drive::remove_version(drive.path(), "2");
  ASSERT_FALSE(current);
  EXPECT_EQ(current.error(), "Cannot remove the current version");
  EXPECT_EQ(index_text(drive), before);

  // Previews of 1 and 3 put copies on disk, so the test can check that removing 1 deletes only its
  // own copy.
  auto preview_one = drive::create_preview(drive.path(), "1");
  auto preview_three = drive::create_preview(drive.path(), "3");
  ASSERT_TRUE(preview_one && preview_three);
  auto loaded = drive::get_drive(drive.path());
  const std::string archive = loaded->archive_path;
  // Snapshot of the archive tree, compared after removal to show it was not touched.
  const Tree archive_before = read_tree(archive, {});

  // A kept version goes like any other, with its preview copy; the archive
  // and the other copy stay.
  auto removed = drive::remove_version(drive.path(), "1");
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_FALSE(removed->index.versions.contains("1"));
  EXPECT_FALSE(stored(drive).versions.contains("1"));
  struct stat info;
  // A failing lstat means the preview copy of version 1 is gone.
  EXPECT_NE(::lstat(preview_one->c_str(), &info), 0);
  EXPECT_EQ(::lstat(preview_three->c_str(), &info), 0);
  EXPECT_EQ(read_tree(archive, {}), archive_before);

  // Removing the newest frees its id for the next version.
  ASSERT_TRUE(drive::remove_version(drive.path(), "3"));
  // Changed content so a new version can be recorded.
  write_file(drive / "a.txt", "four");
  auto next = drive::create_new_version(drive.path(), "tester", std::nullopt);
  ASSERT_TRUE(next) << next.error();
  // With 1 and 3 removed, only 2 is stored and current; no greater sibling exists, so the next id
  // is 3 again.
  EXPECT_EQ(next->index.current, "3");
}

}  // namespace
}  // namespace bramblebox::testing
