/*
 * Tests for recording folder versions, for checking whether a folder differs from its versions,
 * for retention and for archive pruning, each on a temporary folder. The tests cover the first
 * version's stored fields, unchanged runs that write nothing, how new ids branch, which changes
 * count, expiry by comparing timestamp texts, overlapping calls and kills at random moments. The
 * helpers wrap calls in EXPECT so the error text is shown, and on failure they return empty
 * defaults so the test can go on. edit_index rewrites the stored index to set up states that
 * recording alone would not produce.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <csignal>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "drive/commands.h"
#include "drive/index_json.h"
#include "drive/open.h"
#include "drive/paths.h"
#include "drive/retention.h"
#include "drive/sha1.h"
#include "drive/archive_store.h"
#include "tree.h"

namespace bramblebox::drive {
namespace {

using testing::build_tree;
using testing::read_file;
using testing::TempDir;
using testing::write_file;
namespace fs = std::filesystem;

// On failure this records a test failure with the error text and returns a default Drive, so
// callers can read its index without checking.
Drive create_ok(const std::string& path, const std::optional<std::string>& label = std::nullopt) {
  auto drive = create_new_version(path, "tester", label);
  EXPECT_TRUE(drive) << (drive ? "" : drive.error());
  return drive ? *drive : Drive{};
}

// A failed check counts as "unchanged" after the failure has been recorded.
bool check_ok(const std::string& path) {
  auto changed = check_create_new_version(path);
  EXPECT_TRUE(changed) << (changed ? "" : changed.error());
  return changed && *changed;
}

// Records one version for each content of the file "a", in order.
void record_versions(const TempDir& dir, std::initializer_list<const char*> contents) {
  for (const char* content : contents) {
    write_file(dir / "a", content);
    create_ok(dir.path());
  }
}

// Reads the index back from disk, so tests can compare what was saved with what the call returned.
Index stored_index(const std::string& path) {
  auto drive = load_drive(path);
  EXPECT_TRUE(drive);
  return drive ? drive->index : Index{};
}

// Changes the stored index in place (as another command or an old run would have).
template <class F>
void edit_index(const std::string& path, F&& change) {
  // Uses ASSERT, so a drive that does not load or save ends the edit without running the change.
  auto drive = load_drive(path);
  ASSERT_TRUE(drive);
  change(drive->index);
  ASSERT_TRUE(save_index(drive->index, drive->index_path));
}

// Identity of the index file: every write replaces it with a new file.
std::pair<ino_t, std::int64_t> index_identity(const std::string& path) {
  // The stat result is not checked; a file that is missing leaves both numbers zero.
  struct stat info {};
  ::stat(join_path(drive_meta_path(path), "index.json").c_str(), &info);
  // A new inode or a new modification time in nanoseconds shows that the file was replaced.
  return {info.st_ino, info.st_mtim.tv_nsec + info.st_mtim.tv_sec * 1000000000LL};
}

std::vector<std::string> version_ids(const Index& index) {
  std::vector<std::string> ids;
  for (const auto& [id, version] : index.versions) ids.push_back(id);
  return ids;
}

// A fresh folder gets id "1"; a folder is listed with an empty content string, and a file with the
// SHA-1 of its bytes.
TEST(CreateNewVersion, FirstVersionOfANewDrive) {
  TempDir dir;
  build_tree(dir.path(), {{"a.txt", "alpha"}, {"sub/", ""}});
  ASSERT_FALSE(fs::exists(dir / ".bramblebox"));
  Drive drive = create_ok(dir.path());
  EXPECT_EQ(drive.index.current, "1");
  ASSERT_EQ(version_ids(drive.index), std::vector<std::string>{"1"});
  const Version& version = drive.index.versions.at("1");
  EXPECT_EQ(version.id, "1");
  EXPECT_EQ(version.files, (FilesMap{{"a.txt", sha1_hex("alpha")}, {"sub", ""}}));
  // The version hash is the SHA-1 of the files map's text form.
  EXPECT_EQ(version.hash, sha1_hex(write_files_text(version.files)));
  EXPECT_FALSE(version.keep);
  EXPECT_FALSE(version.label);
  EXPECT_EQ(version.author, "tester");
  EXPECT_TRUE(version.read_keys.empty());
  // The timestamp is UTC, with whole seconds or a fraction of 3, 6 or 9 digits.
  EXPECT_TRUE(std::regex_match(version.timestamp,
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)")))
      << version.timestamp;
  EXPECT_EQ(stored_index(dir.path()), drive.index);
  // Archive files are named by the content's SHA-1 and hold the content itself.
  EXPECT_EQ(read_file(join_path(drive.archive_path, sha1_hex("alpha"))), "alpha");
}

TEST(CreateNewVersion, UnchangedFolderWritesNothing) {
  TempDir dir;
  build_tree(dir.path(), {{"a", "1"}});
  Drive first = create_ok(dir.path());
  auto before = index_identity(dir.path());
  Drive second = create_ok(dir.path());
  EXPECT_EQ(second.index, first.index);
  // The unchanged inode and time show that a second run on identical content left index.json
  // alone.
  EXPECT_EQ(index_identity(dir.path()), before);
  EXPECT_FALSE(check_ok(dir.path()));
}

TEST(CreateNewVersion, LabelIsStored) {
  TempDir dir;
  build_tree(dir.path(), {{"a", "1"}});
  Drive drive = create_ok(dir.path(), "first draft");
  EXPECT_EQ(drive.index.versions.at("1").label, "first draft");
  EXPECT_EQ(stored_index(dir.path()).versions.at("1").label, "first draft");
}

// The content "1" matches version 1, so the check reports no change and create makes 1 current
// without adding a version.
TEST(CreateNewVersion, FolderRestoredByHandMakesTheOldVersionCurrent) {
  TempDir dir;
  build_tree(dir.path(), {{"a", "1"}});
  create_ok(dir.path());
  write_file(dir / "a", "2");
  EXPECT_TRUE(check_ok(dir.path()));
  EXPECT_EQ(create_ok(dir.path()).index.current, "2");
  write_file(dir / "a", "1");
  EXPECT_FALSE(check_ok(dir.path()));
  Drive drive = create_ok(dir.path());
  EXPECT_EQ(drive.index.current, "1");
  EXPECT_EQ(version_ids(drive.index), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(stored_index(dir.path()).current, "1");
  // A change from there branches below 1, since 2 already follows it.
  write_file(dir / "a", "3");
  // "2" already follows 1, so the next change from 1 takes the branch id 1.1.
  EXPECT_EQ(create_ok(dir.path()).index.current, "1.1");
}

TEST(CreateNewVersion, StoredIdIsNeverReplaced) {
  TempDir dir;
  build_tree(dir.path(), {{"a", "1"}});
  create_ok(dir.path());
  // History 1, 2, 2.1, 3 with 2 current again: the branch rule gives 2.1.
  edit_index(dir.path(), [](Index& index) {
    for (std::string id : {"2", "2.1", "3"}) {
      Version copy = index.versions.at("1");
      copy.id = id;
      copy.hash = "not a state of the folder " + id;
      copy.label = "stored " + id;
      index.versions[id] = copy;
    }
    index.current = "2";
  });
  write_file(dir / "a", "new");
  Drive drive = create_ok(dir.path());
  // The current version is 2 and 2.1 is already taken, so the next branch is 2.2; 2.1 keeps its
  // stored label, and the count of five is 1, 2, 2.1, 3 and 2.2.
  EXPECT_EQ(drive.index.current, "2.2");
  EXPECT_EQ(drive.index.versions.at("2.1").label, "stored 2.1");
  EXPECT_EQ(drive.index.versions.size(), 5u);
}

TEST(CheckCreateNewVersion, AnswersWhetherTheFolderDiffersFromEveryVersion) {
  TempDir dir;
  build_tree(dir.path(), {{"a", "1"}, {"sub/b", "2"}});
  // A folder that is no drive yet differs from every (no) version.
  EXPECT_TRUE(check_ok(dir.path()));
  // The test expects index.json to exist after a check on a folder that was not yet a drive.
  EXPECT_TRUE(fs::exists(dir / ".bramblebox/index.json"));
  create_ok(dir.path());
  EXPECT_FALSE(check_ok(dir.path()));

  struct Change {
    const char* what;
    std::function<void()> make, undo;
  } changes[] = {
      {"content", [&] { write_file(dir / "a", "changed"); }, [&] { write_file(dir / "a", "1"); }},
      {"new file", [&] { write_file(dir / "c", ""); }, [&] { fs::remove(dir / "c"); }},
      {"new empty folder", [&] { fs::create_directory(dir / "empty"); }, [&] { fs::remove(dir / "empty"); }},
      {"removal", [&] { fs::remove(dir / "sub/b"); }, [&] { write_file(dir / "sub/b", "2"); }},
  };
  // Each change must be seen, and undoing it must bring back the state already stored.
  for (const auto& change : changes) {
    change.make();
    EXPECT_TRUE(check_ok(dir.path())) << change.what;
    change.undo();
    EXPECT_FALSE(check_ok(dir.path())) << change.what << " undone";
  }
  write_file(dir / ".DS_Store", "x");
  // .DS_Store is not counted as content.
  EXPECT_FALSE(check_ok(dir.path()));
  // Touching a file without changing its bytes is no change.
  timespec times[2] = {{2000000000, 0}, {2000000000, 0}};
  // The times are set to 2000000000 seconds past the epoch, which differs from the write time,
  // while the bytes stay the same.
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "a").c_str(), times, 0), 0);
  EXPECT_FALSE(check_ok(dir.path()));
  // Check writes no index.
  auto before = index_identity(dir.path());
  write_file(dir / "a", "other");
  EXPECT_TRUE(check_ok(dir.path()));
  EXPECT_EQ(index_identity(dir.path()), before);
  // A check stores new content in the archive even though it leaves index.json as it was.
  EXPECT_EQ(read_file(join_path(dir / ".bramblebox/archive", sha1_hex("other"))), "other");
}

TEST(Retention, RemovesOldUnkeptVersionsButNotKeptOrCurrentOnes) {
  TempDir dir;
  record_versions(dir, {"1", "2", "3", "4"});
  // Versions 1 to 3 are stamped two hours ago; 2 is kept; 4 is fresh; 3 is current.
  edit_index(dir.path(), [](Index& index) {
    for (std::string id : {"1", "2", "3"}) index.versions.at(id).timestamp = "2000-01-01T00:00:00+00:00";
    index.versions.at("2").keep = true;
    index.current = "3";
    index.keep_hours = 1;
  });
  // The folder now matches version 3, so no version is added and the result is 2, 3, 4 with 3
  // current.
  write_file(dir / "a", "3");
  Drive drive = create_ok(dir.path());
  EXPECT_EQ(version_ids(drive.index), (std::vector<std::string>{"2", "3", "4"}));
  EXPECT_EQ(drive.index.current, "3");
  EXPECT_EQ(stored_index(dir.path()), drive.index);
  // Archive files of removed versions stay.
  EXPECT_TRUE(fs::exists(join_path(drive.archive_path, sha1_hex("1"))));

  // With keep_hours set, even an unchanged call writes the index.
  auto before = index_identity(dir.path());
  create_ok(dir.path());
  EXPECT_NE(index_identity(dir.path()), before);
}

TEST(Retention, RunsBeforeTheSnapshot) {
  TempDir dir;
  record_versions(dir, {"1", "2"});
  edit_index(dir.path(), [](Index& index) {
    // Stamped one millisecond before 2000, version 1 is long past a 24-hour cutoff.
    index.versions.at("1").timestamp = "1999-12-31T23:59:59.999+00:00";
    index.keep_hours = 24;
  });
  // The folder is back at the content of the expired version 1, yet check
  // (which applies no retention) still finds it stored...
  write_file(dir / "a", "1");
  EXPECT_FALSE(check_ok(dir.path()));
  // ...while create drops it first and records the state anew.
  Drive drive = create_ok(dir.path());
  // Version 1 is dropped first, so the content "1" matches nothing and is stored as the successor
  // of the current version 2, which is 3.
  EXPECT_EQ(version_ids(drive.index), (std::vector<std::string>{"2", "3"}));
  EXPECT_EQ(drive.index.current, "3");
}

TEST(Retention, NullKeepHoursRemovesNothingAndWritesNothing) {
  TempDir dir;
  record_versions(dir, {"1", "2"});
  // Even an epoch stamp is left alone while keep_hours is unset, and the index identity shows that
  // nothing was written.
  edit_index(dir.path(), [](Index& index) { index.versions.at("1").timestamp = "1970-01-01T00:00:00+00:00"; });
  auto before = index_identity(dir.path());
  Drive drive = create_ok(dir.path());
  EXPECT_EQ(version_ids(drive.index), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(index_identity(dir.path()), before);
}

TEST(Retention, CutoffOutOfRangeFailsBeforeTheSnapshot) {
  TempDir dir;
  build_tree(dir.path(), {{"a", "1"}});
  create_ok(dir.path());
  // The largest 32-bit hour count makes the cutoff impossible to compute.
  edit_index(dir.path(), [](Index& index) { index.keep_hours = 4294967295u; });
  write_file(dir / "a", "unseen");
  ::testing::internal::CaptureStderr();
  auto drive = create_new_version(dir.path(), "tester", std::nullopt);
  // The failure comes back only as a value, with nothing written to stderr.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ASSERT_FALSE(drive);
  EXPECT_EQ(drive.error(), "Failed to calculate cutoff date");
  // The archive has no file for "unseen", which shows that the cutoff is computed before any
  // snapshot.
  EXPECT_FALSE(fs::exists(join_path(dir / ".bramblebox/archive", sha1_hex("unseen"))));
}

TEST(Retention, ExpiryComparesTimestampTexts) {
  // A stamp expires only when it is neither kept nor current and its text sorts before the
  // cutoff's text.
  const UtcInstant cutoff{946684800, 0};  // 2000-01-01T00:00:00+00:00
  auto version = [](std::string id, std::string timestamp, bool keep = false) {
    Version v;
    v.id = std::move(id);
    v.timestamp = std::move(timestamp);
    v.keep = keep;
    return v;
  };
  struct Case {
    Version version;
    std::string current;
    bool expired;
  } cases[] = {
      {version("1", "1999-12-31T23:59:59+00:00"), "2", true},
      {version("1", "1999-12-31T23:59:59+00:00"), "1", false},
      {version("1", "1999-12-31T23:59:59+00:00", true), "2", false},
      {version("1", "2000-01-01T00:00:00+00:00"), "2", false},
      {version("1", "2000-01-01T00:00:00.001+00:00"), "2", false},
      {version("1", "2000-01-01T00:00:00"), "2", true},        // beginning of the cutoff text
      {version("1", "2000-01-01T00:00:00Z"), "2", false},      // "Z" sorts after "+"
      {version("1", "1999-12-31T23:00:00-05:00"), "2", true},  // no conversion
      {version("1", ""), "2", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_expired_version(c.version, c.current, cutoff), c.expired) << c.version.timestamp;
}

TEST(Retention, ApplyRetentionUsesTheGivenClock) {
  TempDir dir;
  record_versions(dir, {"1", "2"});
  edit_index(dir.path(), [](Index& index) {
    index.versions.at("1").timestamp = "2030-01-01T00:00:00+00:00";
    index.keep_hours = 2;
  });
  auto drive = load_drive(dir.path());
  ASSERT_TRUE(drive);
  // With a two-hour keep, the cutoff is 23:00 on the previous day, which is before version 1's
  // stamp, so nothing is removed.
  ASSERT_TRUE(apply_retention(*drive, UtcInstant{1893459600, 0}));  // 2030-01-01T01:00:00: one hour later
  EXPECT_EQ(version_ids(drive->index), (std::vector<std::string>{"1", "2"}));
  // The cutoff now lies one nanosecond past version 1's stamp, so version 1 expires; the stored
  // index shows that apply_retention also saved the result.
  ASSERT_TRUE(apply_retention(*drive, UtcInstant{1893463200, 1}));  // two hours and a nanosecond later
  EXPECT_EQ(version_ids(drive->index), (std::vector<std::string>{"2"}));
  EXPECT_EQ(version_ids(stored_index(dir.path())), (std::vector<std::string>{"2"}));
}

TEST(PruneArchive, DeletesNothingAndFailsWhenTheArchiveIsGone) {
  TempDir dir;
  build_tree(dir.path(), {{"a", "1"}});
  create_ok(dir.path());
  auto drive = load_drive(dir.path());
  ASSERT_TRUE(drive);
  // This archive file is named by its content's hash, but no version refers to it.
  write_file(join_path(drive->archive_path, sha1_hex("nobody refers to this")), "nobody refers to this");
  ASSERT_TRUE(prune_archive(*drive));
  // Both the content "1" and the unreferenced file remain, so pruning deleted nothing.
  EXPECT_EQ(std::distance(fs::directory_iterator(drive->archive_path), fs::directory_iterator()), 2);

  fs::remove_all(drive->archive_path);
  ::testing::internal::CaptureStderr();
  auto pruned = prune_archive(*drive);
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(pruned);
  EXPECT_EQ(pruned.error(), "Failed to read entry");
  // The full cause goes to stderr, while the returned error holds only the short message.
  EXPECT_EQ(err, "Failed to read entry: \"" + drive->archive_path + "\": No such file or directory (os error 2)\n");
}

TEST(CreateNewVersion, FailuresOfOpeningAndSnapshotAreAnswered) {
  TempDir dir;
  EXPECT_EQ(create_new_version("", "tester", std::nullopt).error(), "Path is empty");
  EXPECT_EQ(check_create_new_version(dir / "gone").error(), "Path \"" + dir / "gone" + "\" does not exist");
}

TEST(CreateNewVersion, OverlappingCallsRecordOneVersion) {
  TempDir dir;
  build_tree(dir.path(), {{"a", "1"}});
  create_ok(dir.path());
  write_file(dir / "a", "2");
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&] {
      // Four calls race on the same changed folder.
      if (!create_new_version(dir.path(), "tester", std::nullopt)) ++failures;
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  Index index = stored_index(dir.path());
  // Exactly one version records the content "2", and no call fails.
  EXPECT_EQ(version_ids(index), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(index.current, "2");
}

// A process killed at any moment of create_new_version leaves an index that
// opens with its versions and an archive whose every file matches its name.
TEST(CreateNewVersion, KillAtAnyMomentLeavesAConsistentDrive) {
  TempDir dir;
  build_tree(dir.path(), {{"small/", ""}});
  // The file exceeds WHOLE_READ_LIMIT by 4096 bytes, so archiving it goes past that limit.
  std::string big(WHOLE_READ_LIMIT + 4096, 'b');
  write_file(dir / "big", big);
  create_ok(dir.path());
  const std::string index_path = dir / ".bramblebox/index.json";
  const std::string archive_path = dir / ".bramblebox/archive";
  std::mt19937 random(20261215);
  std::size_t versions_before = 1;
  for (int round = 0; round < 12; ++round) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (int i = 0;; ++i) {
        std::string stamp = std::to_string(round) + "." + std::to_string(i);
        // The round and iteration stamp at the start of "big" makes every iteration new content,
        // so each call records a version.
        big.replace(0, stamp.size(), stamp);
        write_file(dir / "big", big);
        for (int f = 0; f < 20; ++f) write_file(dir / ("small/" + std::to_string(f)), stamp + std::to_string(f));
        // A failed call exits with status 2, which the parent's WIFSIGNALED assertion reports as
        // the child ending by itself.
        if (!create_new_version(dir.path(), "tester", std::nullopt)) ::_exit(2);
      }
    }
    // The kill lands at a different moment of the child's loop each round.
    ::usleep(std::uniform_int_distribution<useconds_t>(0, 250000)(random));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "child ended by itself with " << WEXITSTATUS(status);

    auto index = read_index(read_file(index_path));
    ASSERT_TRUE(index) << "index.json does not open after round " << round;
    // The number of versions may never go down from one round to the next.
    EXPECT_GE(index->versions.size(), versions_before);
    versions_before = index->versions.size();
    EXPECT_TRUE(index->versions.contains(index->current));
    for (const auto& entry : fs::directory_iterator(archive_path)) {
      std::string name = entry.path().filename();
      // Files with PARTIAL_PREFIX are skipped; every other file must be named by the SHA-1 of its
      // own bytes.
      if (name.starts_with(PARTIAL_PREFIX)) continue;
      ASSERT_TRUE(is_content_hash(name)) << name;
      ASSERT_EQ(sha1_hex(read_file(entry.path())), name) << "archive file does not match its name";
    }
    // Every non-empty content that the index refers to must exist in the archive.
    for (const auto& [id, version] : index->versions)
      for (const auto& [relative, content] : version.files)
        if (!content.empty()) {
          ASSERT_TRUE(fs::exists(join_path(archive_path, content))) << id << " " << relative;
        }
  }
  // The drive goes on working afterwards.
  write_file(dir / "big", "done");
  // After twelve kills the drive still records a new version.
  EXPECT_TRUE(create_new_version(dir.path(), "tester", std::nullopt));
}

}  // namespace
}  // namespace bramblebox::drive
