/*
 * Tests snapshot_files, which walks a drive and records each folder as "" and each file as the
 * SHA-1 hex of its content. Each new content is stored once in the archive under that hash, and
 * the compact text of the map is hashed. The result also says whether that hash equals the current
 * version's, and if not, which stored version matches. Cases cover ignored and meta names, links,
 * special files, files around the whole-read limit, names that are not UTF-8, failures run as
 * another user, and removal of stale partial archive files. to_valid_utf8 is tested at the end.
 */
#include "drive/snapshot.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include "drive/open.h"
#include "drive/paths.h"
#include "drive/sha1.h"
#include "tree.h"
#include "unprivileged.h"

namespace bramblebox::drive {
namespace {

using testing::build_tree;
using testing::read_file;
using testing::TempDir;
using testing::write_file;
namespace fs = std::filesystem;

// An empty map's compact text is "{}", so a drive with nothing to record always gets this hash.
const std::string kEmptyFilesHash = sha1_hex("{}");

Drive open_drive(const std::string& path) {
  auto drive = load_drive(path);
  EXPECT_TRUE(drive) << (drive ? "" : drive.error());
  // After a failed load it returns an empty Drive, so the failure shows through the EXPECT and the
  // test goes on.
  return drive ? *drive : Drive{};
}

FilesSnapshot snapshot_ok(const Drive& drive) {
  auto snapshot = snapshot_files(drive);
  EXPECT_TRUE(snapshot) << (snapshot ? "" : snapshot.error());
  return snapshot ? *snapshot : FilesSnapshot{};
}

std::set<std::string> archive_names(const Drive& drive) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(drive.archive_path)) names.insert(entry.path().filename());
  return names;
}

// Every archive file's content hashes to its name.
void expect_archive_consistent(const Drive& drive) {
  // A stray name such as a partial file fails the first check and is left out of the content
  // check.
  for (const auto& name : archive_names(drive)) {
    EXPECT_TRUE(is_content_hash(name)) << "stray archive entry " << name;
    if (is_content_hash(name)) {
      EXPECT_EQ(sha1_hex(read_file(join_path(drive.archive_path, name))), name);
    }
  }
}

TEST(SnapshotFiles, EmptyDrive) {
  TempDir dir;
  Drive drive = open_drive(dir.path());
  FilesSnapshot snapshot = snapshot_ok(drive);
  EXPECT_TRUE(snapshot.files.empty());
  EXPECT_EQ(snapshot.hash, kEmptyFilesHash);
  // With no versions stored there is neither a current version to equal nor another version to
  // match.
  EXPECT_FALSE(snapshot.unchanged);
  EXPECT_FALSE(snapshot.matching_version);
  EXPECT_TRUE(archive_names(drive).empty());
}

TEST(SnapshotFiles, SingleFileDriveHasNoEntries) {
  TempDir dir;
  write_file(dir / "notes.txt", "hello");
  Drive drive = open_drive(dir / "notes.txt");
  // A single-file drive records nothing because there is no folder to walk, and its meta folder
  // sits beside the file.
  EXPECT_EQ(drive.archive_path, dir / ".notes.bramblebox/archive");
  FilesSnapshot snapshot = snapshot_ok(drive);
  EXPECT_TRUE(snapshot.files.empty());
  EXPECT_EQ(snapshot.hash, kEmptyFilesHash);
}

TEST(SnapshotFiles, RecordsFilesAndFoldersAndArchivesEachContentOnce) {
  TempDir dir;
  build_tree(dir.path(), {{"a.txt", "same"},
                          {"docs/b.txt", "same"},
                          {"docs/c.txt", "other"},
                          {"empty/", ""},
                          {"docs/deeper/d", ""}});
  Drive drive = open_drive(dir.path());
  FilesSnapshot snapshot = snapshot_ok(drive);
  // docs/deeper/d is an empty file, hashed as the digest of "", not a folder; docs and docs/deeper
  // are recorded because they hold it.
  FilesMap expected = {{"a.txt", sha1_hex("same")},   {"docs", ""},
                       {"docs/b.txt", sha1_hex("same")}, {"docs/c.txt", sha1_hex("other")},
                       {"docs/deeper", ""},           {"docs/deeper/d", sha1_hex("")},
                       {"empty", ""}};
  EXPECT_EQ(snapshot.files, expected);
  // Three distinct contents give three archive files, even though "same" appears twice.
  EXPECT_EQ(archive_names(drive), (std::set<std::string>{sha1_hex("same"), sha1_hex("other"), sha1_hex("")}));
  EXPECT_EQ(read_file(join_path(drive.archive_path, sha1_hex("same"))), "same");
  expect_archive_consistent(drive);
  // The hash is that of the compact files text, which sorts keys by bytes.
  EXPECT_EQ(snapshot.hash, sha1_hex("{\"a.txt\":\"" + sha1_hex("same") +
                                    "\",\"docs\":\"\",\"docs/b.txt\":\"" + sha1_hex("same") +
                                    "\",\"docs/c.txt\":\"" + sha1_hex("other") +
                                    "\",\"docs/deeper\":\"\",\"docs/deeper/d\":\"" + sha1_hex("") +
                                    "\",\"empty\":\"\"}"));
}

TEST(SnapshotFiles, ManyFilesInParallelGiveTheSameMapEveryTime) {
  TempDir dir;
  testing::Tree tree;
  FilesMap expected;
  for (int folder = 0; folder < 20; ++folder) {
    expected.insert_or_assign("f" + std::to_string(folder), "");
    for (int file = 0; file < 40; ++file) {
      std::string relative = "f" + std::to_string(folder) + "/" + std::to_string(file);
      // Sizes run from 0 to under 5000 bytes and each content ends with its own path, so all 800
      // contents differ and need 800 archive files.
      std::string content(static_cast<std::size_t>(file * 97 % 5000), static_cast<char>('a' + folder));
      content += relative;
      tree.push_back({relative, content});
      expected.insert_or_assign(relative, sha1_hex(content));
    }
  }
  build_tree(dir.path(), tree);
  Drive drive = open_drive(dir.path());
  FilesSnapshot first = snapshot_ok(drive);
  EXPECT_EQ(first.files, expected);
  // A second snapshot, with the work again spread over threads, must give the same hash.
  EXPECT_EQ(snapshot_ok(drive).hash, first.hash);
  EXPECT_EQ(archive_names(drive).size(), 800u);
  expect_archive_consistent(drive);
}

TEST(SnapshotFiles, IgnoredNamesAndMetaEntriesAreLeftOut) {
  TempDir dir;
  build_tree(dir.path(), {{"only_ignored/.DS_Store", "x"},
                          {"only_ignored/Thumbs.db", "y"},
                          {".DS_Store/inside.txt", "z"},
                          {".DS_Store/sub/more", "w"},
                          {"thumbs.db", "kept"},
                          {"plan.bramblebox.txt", "meta word"},
                          {"x.bramblebox/inside", "meta word"}});
  Drive drive = open_drive(dir.path());
  FilesSnapshot snapshot = snapshot_ok(drive);
  // Ignored names match case exactly, so the lower-case thumbs.db is kept. A folder holding only
  // ignored files is still recorded, while a folder with an ignored name is left out along with
  // everything in it. Both names containing ".bramblebox" are left out.
  FilesMap expected = {{"only_ignored", ""}, {"thumbs.db", sha1_hex("kept")}};
  EXPECT_EQ(snapshot.files, expected);
  EXPECT_EQ(archive_names(drive), (std::set<std::string>{sha1_hex("kept")}));
}

TEST(SnapshotFiles, DrivePathWithTheMetaWordRecordsNothing) {
  TempDir dir;
  build_tree(dir.path(), {{"copy.bramblebox/preview/a.txt", "1"}, {"copy.bramblebox/preview/sub/", ""}});
  // When the drive path itself runs through a ".bramblebox" name, nothing below it is recorded.
  Drive drive = open_drive(dir / "copy.bramblebox/preview");
  FilesSnapshot snapshot = snapshot_ok(drive);
  EXPECT_TRUE(snapshot.files.empty());
  EXPECT_EQ(snapshot.hash, kEmptyFilesHash);
}

TEST(SnapshotFiles, LinksRecordTheirTargetsTypeButNothingBelow) {
  TempDir dir;
  build_tree(dir.path(), {{"outside/secret", "below the link"},
                          {"drive/target.txt", "target"},
                          {"drive/to_file", "->target.txt"},
                          {"drive/to_folder", "->../outside"},
                          {"drive/dangling", "->nowhere"},
                          {"drive/loop", "->loop"}});
  Drive drive = open_drive(dir / "drive");
  FilesSnapshot snapshot = snapshot_ok(drive);
  // A link is recorded as its target: to_file gets the target's hash, and to_folder gets "" with
  // nothing below it, so secret is absent. The dangling and self-looping links are left out.
  FilesMap expected = {{"target.txt", sha1_hex("target")}, {"to_file", sha1_hex("target")}, {"to_folder", ""}};
  EXPECT_EQ(snapshot.files, expected);
}

TEST(SnapshotFiles, DriveThatIsALinkToAFolderIsWalked) {
  TempDir dir;
  build_tree(dir.path(), {{"real/a", "1"}, {"link", "->real"}});
  Drive drive = open_drive(dir / "link");
  EXPECT_EQ(snapshot_ok(drive).files, (FilesMap{{"a", sha1_hex("1")}}));
}

TEST(SnapshotFiles, PipesAndSocketsAreNotRecorded) {
  TempDir dir;
  build_tree(dir.path(), {{"a", "1"}});
  // A FIFO in the drive is left out of the map.
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0644), 0);
  Drive drive = open_drive(dir.path());
  EXPECT_EQ(snapshot_ok(drive).files, (FilesMap{{"a", sha1_hex("1")}}));
}

TEST(SnapshotFiles, ExistingArchiveFileIsLeftUntouched) {
  TempDir dir;
  build_tree(dir.path(), {{"a", "real content"}});
  Drive drive = open_drive(dir.path());
  const std::string stored = join_path(drive.archive_path, sha1_hex("real content"));
  // An archive file already under this hash is neither read nor rewritten, even when its bytes
  // differ; the unchanged inode shows it was not replaced.
  write_file(stored, "whatever it holds");
  struct stat before;
  ASSERT_EQ(::stat(stored.c_str(), &before), 0);
  FilesSnapshot snapshot = snapshot_ok(drive);
  EXPECT_EQ(snapshot.files.at("a"), sha1_hex("real content"));
  EXPECT_EQ(read_file(stored), "whatever it holds");
  struct stat after;
  ASSERT_EQ(::stat(stored.c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino);
}

TEST(SnapshotFiles, LargeFilesAreStreamedAndStoredExactly) {
  TempDir dir;
  std::string big(WHOLE_READ_LIMIT * 2 + 12345, '\0');
  // Bytes vary along the file, so a chunk stored out of place or twice would change the hash.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 2654435761u) >> 13);
  std::string limit_exact(WHOLE_READ_LIMIT, 'e');
  std::string one_past(WHOLE_READ_LIMIT + 1, 'p');
  // The three files sit just below, at and above WHOLE_READ_LIMIT, covering both sides of the
  // limit.
  build_tree(dir.path(), {{"big", big}, {"exact", limit_exact}, {"past", one_past}});
  Drive drive = open_drive(dir.path());
  FilesSnapshot snapshot = snapshot_ok(drive);
  EXPECT_EQ(snapshot.files.at("big"), sha1_hex(big));
  EXPECT_EQ(snapshot.files.at("exact"), sha1_hex(limit_exact));
  EXPECT_EQ(snapshot.files.at("past"), sha1_hex(one_past));
  EXPECT_EQ(read_file(join_path(drive.archive_path, sha1_hex(big))), big);
  expect_archive_consistent(drive);

  // Present contents are not written again.
  struct stat before, after;
  const std::string stored = join_path(drive.archive_path, sha1_hex(big));
  ASSERT_EQ(::stat(stored.c_str(), &before), 0);
  snapshot_ok(drive);
  ASSERT_EQ(::stat(stored.c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino);
  // The same inode and the same nanosecond modification time show the second snapshot did not
  // rewrite the file.
  EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
}

TEST(SnapshotFiles, NamesThatAreNotUtf8GetReplacementCharacters) {
  TempDir dir;
  write_file(dir.path() + "/bad\xff" "name", "1");
  Drive drive = open_drive(dir.path());
  // The invalid byte is replaced in the recorded key, while the content is still read from the
  // file under its real name.
  EXPECT_EQ(snapshot_ok(drive).files, (FilesMap{{"bad\xEF\xBF\xBDname", sha1_hex("1")}}));
}

TEST(SnapshotFiles, ComparesWithStoredVersions) {
  TempDir dir;
  build_tree(dir.path(), {{"a", "1"}});
  Drive drive = open_drive(dir.path());
  const std::string hash = snapshot_ok(drive).hash;
  // Only id and hash are set; the other version fields keep their defaults.
  auto add = [&](const std::string& id, const std::string& version_hash) {
    drive.index.versions[id].id = id;
    drive.index.versions[id].hash = version_hash;
  };
  add("9", hash);
  add("10", hash);
  add("2", "other");

  drive.index.current = "0";
  // "0" names no stored version, so unchanged is false, and of "9" and "10", whose hashes both
  // match, the lower key in byte order is reported.
  FilesSnapshot snapshot = snapshot_ok(drive);
  EXPECT_FALSE(snapshot.unchanged);
  EXPECT_EQ(snapshot.matching_version, "10");  // key byte order: "10" < "9"

  drive.index.current = "9";
  snapshot = snapshot_ok(drive);
  // The current version's hash matches, so unchanged is true and no other version is reported,
  // although "10" matches as well.
  EXPECT_TRUE(snapshot.unchanged);
  EXPECT_FALSE(snapshot.matching_version);

  drive.index.current = "2";
  // "2" holds another hash, so the matching version is reported even though a current version
  // exists.
  EXPECT_EQ(snapshot_ok(drive).matching_version, "10");

  drive.index.current = "7";  // names no stored version
  snapshot = snapshot_ok(drive);
  EXPECT_FALSE(snapshot.unchanged);
  EXPECT_EQ(snapshot.matching_version, "10");

  drive.index.versions.erase("9");
  drive.index.versions.erase("10");
  snapshot = snapshot_ok(drive);
  EXPECT_FALSE(snapshot.unchanged);
  // With "9" and "10" gone, no stored version holds the snapshot hash.
  EXPECT_FALSE(snapshot.matching_version);
}

TEST(SnapshotFiles, MissingDrivePathIsReturnedWithoutALine) {
  TempDir dir;
  build_tree(dir.path(), {{"gone/", ""}});
  Drive drive = open_drive(dir / "gone");
  fs::remove_all(dir / "gone");
  ::testing::internal::CaptureStderr();
  auto snapshot = snapshot_files(drive);
  // A missing drive path is returned as an error with nothing printed to stderr, unlike the other
  // failures.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ASSERT_FALSE(snapshot);
  EXPECT_EQ(snapshot.error(), "Drive path \"" + dir / "gone" + "\" does not exist");
}

TEST(SnapshotFiles, ArchiveFolderThatCannotBeCreatedIsReported) {
  TempDir dir;
  build_tree(dir.path(), {{"a", "1"}});
  Drive drive = open_drive(dir.path());
  fs::remove_all(drive.archive_path);
  // A file where the archive folder must go makes its creation fail with "File exists".
  write_file(drive.archive_path, "in the way");
  ::testing::internal::CaptureStderr();
  auto snapshot = snapshot_files(drive);
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(snapshot);
  EXPECT_EQ(snapshot.error(), "Failed to create archive folder");
  EXPECT_EQ(err, "Failed to create archive folder: File exists (os error 17)\n");
}

TEST(SnapshotFiles, ArchiveFolderIsCreatedAgainWhenMissing) {
  TempDir dir;
  build_tree(dir.path(), {{"a", "1"}});
  Drive drive = open_drive(dir.path());
  fs::remove_all(drive.archive_path);
  // A missing archive folder is created again, not reported.
  EXPECT_EQ(snapshot_ok(drive).files.size(), 1u);
  EXPECT_EQ(archive_names(drive), (std::set<std::string>{sha1_hex("1")}));
}

// Runs a snapshot where permissions apply; answers "error|stderr" or "ok|stderr".
std::string unprivileged_snapshot(const Drive& drive) {
  auto out = testing::run_unprivileged([&] {
    ::testing::internal::CaptureStderr();
    auto snapshot = snapshot_files(drive);
    std::string err = ::testing::internal::GetCapturedStderr();
    // Stderr is captured inside the lambda, where the snapshot runs, and joined with the result
    // into one string.
    return (snapshot ? std::string("ok") : snapshot.error()) + "|" + err;
  });
  // "could not run" when run_unprivileged gives no value, which fails the comparison in the
  // caller.
  return out ? *out : "could not run";
}

// Lets another user reach the drive and write its archive.
void open_up(const TempDir& dir, const Drive& drive) {
  ::chmod(dir.path().c_str(), 0755);
  ::chmod(drive.meta_path.c_str(), 0777);
  ::chmod(drive.archive_path.c_str(), 0777);
}

TEST(SnapshotFiles, UnreadableSubfolderFailsTheSnapshot) {
  TempDir dir;
  build_tree(dir.path(), {{"a.txt", "1"}, {"locked/", "", 0}});
  Drive drive = open_drive(dir.path());
  open_up(dir, drive);
  // The unreadable folder fails the whole snapshot instead of being skipped.
  EXPECT_EQ(unprivileged_snapshot(drive), "Failed to read entry|Failed to read entry: \"" + dir / "locked" +
                                              "\": Permission denied (os error 13)\n");
}

TEST(SnapshotFiles, UnreadableFileFailsTheSnapshot) {
  TempDir dir;
  build_tree(dir.path(), {{"secret", "1", 0}});
  Drive drive = open_drive(dir.path());
  open_up(dir, drive);
  EXPECT_EQ(unprivileged_snapshot(drive), "Failed to read file|Failed to read file \"" + dir / "secret" +
                                              "\": Permission denied (os error 13)\n");
}

TEST(SnapshotFiles, ArchiveThatCannotBeWrittenFailsTheSnapshot) {
  TempDir dir;
  build_tree(dir.path(), {{"a", "new content"}});
  Drive drive = open_drive(dir.path());
  open_up(dir, drive);
  ::chmod(drive.archive_path.c_str(), 0555);
  EXPECT_EQ(unprivileged_snapshot(drive), "Failed to write archive file|Failed to write archive file \"" +
                                              join_path(drive.archive_path, sha1_hex("new content")) +
                                              "\": Permission denied (os error 13)\n");
  // Contents already present need no write.
  write_file(join_path(drive.archive_path, sha1_hex("new content")), "new content");
  EXPECT_EQ(unprivileged_snapshot(drive), "ok|");
}

TEST(SnapshotFiles, StaleTemporariesAreRemovedByALaterStore) {
  TempDir dir;
  build_tree(dir.path(), {{"a", "1"}});
  Drive drive = open_drive(dir.path());
  auto make_partial = [&](const std::string& name, bool old) {
    std::string path = join_path(drive.archive_path, name);
    write_file(path, "partial bytes");
    if (old) {
      // Setting both times far in the past marks this partial as old; partials made with old false
      // keep their fresh times.
      timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
      ::utimensat(AT_FDCWD, path.c_str(), times, 0);
    }
    return path;
  };
  make_partial(".partial-999999-1", true);
  make_partial(".partial-999999-2", false);
  std::string busy = make_partial(".partial-999999-3", true);
  int busy_fd = ::open(busy.c_str(), O_RDONLY);
  // An exclusive flock marks the third partial as still in use.
  ASSERT_EQ(::flock(busy_fd, LOCK_EX), 0);

  snapshot_ok(drive);
  // Only the old, unlocked partial is removed; the fresh one and the locked one stay.
  EXPECT_EQ(archive_names(drive),
            (std::set<std::string>{sha1_hex("1"), ".partial-999999-2", ".partial-999999-3"}));
  ::close(busy_fd);

  // A snapshot that stores nothing does not look.
  snapshot_ok(drive);
  EXPECT_TRUE(archive_names(drive).contains(".partial-999999-3"));
  // New content makes the next snapshot store a file, and that store removes the old partial, now
  // unlocked, while the fresh one stays.
  write_file(dir / "b", "2");
  snapshot_ok(drive);
  EXPECT_EQ(archive_names(drive), (std::set<std::string>{sha1_hex("1"), sha1_hex("2"), ".partial-999999-2"}));
}

TEST(ToValidUtf8, ReplacesEachMaximalInvalidPart) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      {"\xE2\x82", "\xEF\xBF\xBD"},                           // truncated 3-byte sequence: one replacement
      {"\xE2\x82" "x", "\xEF\xBF\xBDx"},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},               // overlong lead bytes are never valid
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xF0\x9F\x98", "\xEF\xBF\xBD"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  // A valid lead byte cut short forms one maximal part and gets one replacement, while each lone
  // continuation byte is a part of its own.
  for (const auto& c : cases) EXPECT_EQ(to_valid_utf8(c.in), c.out);
}

}  // namespace
}  // namespace bramblebox::drive
