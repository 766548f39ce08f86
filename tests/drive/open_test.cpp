/*
 * Tests how paths become drives: the text rules for meta paths and ignored files, where a drive
 * keeps its meta folder, how load_drive creates, reads and reports errors, and the set_warning,
 * get_drive and remove_drive commands. Each test builds a tree in a temporary folder, calls the
 * function, then checks the returned Result, the exact error text, what went to stderr and which
 * files exist afterwards. load_drive creates the meta folder, the archive folder and a fresh
 * index.json on first open, reads the index on later opens, and answers a moved drive or an
 * unparsable index with a fresh id and name.
 */
#include "drive/open.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "drive/commands.h"
#include "drive/index_json.h"
#include "drive/sha1.h"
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




// A case-sensitive text test: a path counts when it contains ".bramblebox" anywhere, even next to
// non-UTF-8 bytes; "bramblebox" without the dot or in other letter cases does not count.
TEST(MetaPath, TextRule) {
  struct Case {
    const char* path;
    bool meta;
  };
  const Case cases[] = {
      {"/a/.bramblebox/index.json", true}, {"/a/.bramblebox", true},  {"/a/.notes.bramblebox", true},
      {"/a/plan.bramblebox.txt", true},    {"/a/bramblebox", false},  {"/a/.Bramblebox/x", false},
      {"/a/.BRAMBLEBOX", false},           {"", false},               {"/a/\xff.bramblebox\xfe/x", true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_meta_path(c.path), c.meta) << c.path;
}

// Only the final component decides, matched case-sensitively; a trailing slash is ignored, but the
// same name as a folder with an entry under it is not ignored.
TEST(IgnoredFile, FinalComponentOnly) {
  struct Case {
    const char* path;
    bool ignored;
  };
  const Case cases[] = {
      {"/a/.DS_Store", true},   {"/a/b/Thumbs.db", true},  {"Thumbs.db", true},     {"/a/.DS_Store/", true},
      {"/a/.DS_Store/x", false}, {"/a/thumbs.db", false},  {"/a/.ds_store", false}, {"/a/..", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_ignored_file(c.path), c.ignored) << c.path;
}

// Folders, links to folders and missing paths keep meta in a .bramblebox child; files get a hidden
// sibling named from the stem with only the last extension dropped, so backup.tar.gz gives
// .backup.tar.bramblebox and .profile gives ..profile.bramblebox.
TEST(DriveMetaPath, FoldersAndFiles) {
  TempDir dir;
  build_tree(dir.path(), {{"site/", ""},
                          {"notes.txt", "x"},
                          {"backup.tar.gz", "x"},
                          {"README", "x"},
                          {".profile", "x"},
                          {"link-to-notes", "->notes.txt"},
                          {"link-to-site", "->site"}});
  const std::string d = dir.path();
  struct Case {
    std::string path;
    std::string meta;
  };
  const Case cases[] = {
      {d + "/site", d + "/site/.bramblebox"},
      {d + "/site/", d + "/site/.bramblebox"},
      {d + "/notes.txt", d + "/.notes.bramblebox"},
      {d + "/backup.tar.gz", d + "/.backup.tar.bramblebox"},
      {d + "/README", d + "/.README.bramblebox"},
      {d + "/.profile", d + "/..profile.bramblebox"},
      {d + "/link-to-notes", d + "/.link-to-notes.bramblebox"},
      {d + "/link-to-site", d + "/link-to-site/.bramblebox"},
      {d + "/missing", d + "/missing/.bramblebox"},
      {"", ".bramblebox"},
  };
  for (const auto& c : cases) EXPECT_EQ(drive_meta_path(c.path), c.meta) << c.path;

  // A bare file name has no parent folder: the meta folder name stands alone.
  auto here = fs::current_path();
  fs::current_path(d);
  EXPECT_EQ(drive_meta_path("notes.txt"), ".notes.bramblebox");
  fs::current_path(here);
}

// Error texts quote the path and put a backslash before ' and ", as in it\'s \"here\"; these
// errors print nothing to stderr and create nothing.
TEST(LoadDrive, EmptyAndMissingPathsCreateNothing) {
  TempDir dir;
  std::string err = stderr_of([&] {
    EXPECT_EQ(load_drive("").error(), "Path is empty");
    EXPECT_EQ(load_drive(dir / "gone").error(), "Path \"" + dir.path() + "/gone\" does not exist");
    EXPECT_EQ(load_drive(dir / "it's \"here\"").error(), "Path \"" + dir.path() + "/it\\'s \\\"here\\\"\" does not exist");
  });
  EXPECT_EQ(err, "");
  EXPECT_TRUE(names_in(dir.path()).empty());
}

// On first open the id is the SHA-1 hex of the path text as given, the name is the final
// component, and the index is written in the pretty form with ten lines.
TEST(LoadDrive, FreshFolderBecomesADrive) {
  TempDir dir;
  build_tree(dir.path(), {{"site/a.txt", "a"}});
  std::string path = dir / "site";
  Result<Drive> drive;
  EXPECT_EQ(stderr_of([&] { drive = load_drive(path); }), "");
  ASSERT_TRUE(drive.has_value()) << drive.error();
  EXPECT_EQ(drive->path, path);
  EXPECT_EQ(drive->meta_path, path + "/.bramblebox");
  EXPECT_EQ(drive->index_path, path + "/.bramblebox/index.json");
  EXPECT_EQ(drive->archive_path, path + "/.bramblebox/archive");
  EXPECT_EQ(drive->index.id, sha1_hex(path));
  EXPECT_EQ(drive->index.name, "site");
  EXPECT_EQ(drive->index.current, "0");
  EXPECT_TRUE(drive->index.versions.empty() && drive->index.warnings.empty());
  EXPECT_FALSE(drive->index.keep_hours.has_value());

  std::string text = read_file(drive->index_path);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 9);
  EXPECT_EQ(text, write_index_pretty(drive->index));
  EXPECT_TRUE(names_in(drive->archive_path).empty());
  EXPECT_EQ(names_in(drive->meta_path), (std::vector<std::string>{"archive", "index.json"}));

  // Opening again reads the file and re-creates a missing archive folder.
  ::rmdir(drive->archive_path.c_str());
  auto again = load_drive(path);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->index, drive->index);
  EXPECT_TRUE(path_exists(drive->archive_path));
}

// The path text is kept as given, so "site", "site/" and "site/." can hash to different ids while
// sharing one meta folder; only .bramblebox appears inside site.
TEST(LoadDrive, PathTextVariantsShareOneMetaFolder) {
  TempDir dir;
  build_tree(dir.path(), {{"site/", ""}});
  std::string path = dir / "site";
  auto plain = load_drive(path);
  auto slash = load_drive(path + "/");
  auto dot = load_drive(path + "/.");
  ASSERT_TRUE(plain && slash && dot);
  EXPECT_EQ(slash->path, path + "/");
  EXPECT_EQ(slash->meta_path, path + "/.bramblebox");
  EXPECT_EQ(dot->meta_path, path + "/./.bramblebox");
  for (const auto* d : {&*plain, &*slash, &*dot}) EXPECT_EQ(d->index.name, "site");
  EXPECT_NE(plain->index.id, slash->index.id);
  EXPECT_EQ(slash->index.id, sha1_hex(path + "/"));
  EXPECT_EQ(names_in(path), (std::vector<std::string>{".bramblebox"}));
}

// ".." yields no name, so loading fails after the meta folder is already made and before any index
// is written; the error stays the same once the parent holds a valid index.
TEST(LoadDrive, DotDotHasNoNameButKeepsTheMetaFolder) {
  TempDir dir;
  build_tree(dir.path(), {{"a/b/", ""}});
  std::string err = stderr_of([&] { EXPECT_EQ(load_drive(dir / "a/b/..").error(), "Failed to derive drive name"); });
  EXPECT_EQ(err, "");
  EXPECT_TRUE(path_exists(dir / "a/b/../.bramblebox"));
  EXPECT_FALSE(path_exists(dir / "a/.bramblebox/index.json"));
  // Now a drive with an index: still no name.
  ASSERT_TRUE(load_drive(dir / "a").has_value());
  EXPECT_EQ(load_drive(dir / "a/b/..").error(), "Failed to derive drive name");
}

// A regular file can be a drive: its meta folder sits beside it and the file itself is left
// unchanged.
TEST(LoadDrive, RegularFileAsDrive) {
  TempDir dir;
  build_tree(dir.path(), {{"notes.txt", "hello"}});
  auto drive = load_drive(dir / "notes.txt");
  ASSERT_TRUE(drive.has_value()) << drive.error();
  EXPECT_EQ(drive->meta_path, dir / ".notes.bramblebox");
  EXPECT_EQ(drive->index.name, "notes.txt");
  EXPECT_TRUE(path_exists(dir / ".notes.bramblebox/index.json"));
  EXPECT_TRUE(path_exists(dir / ".notes.bramblebox/archive"));
  EXPECT_EQ(read_file(dir / "notes.txt"), "hello");
}

// A file named .bramblebox blocks the meta folder on every try: the returned error is short, the
// OS reason with errno 17 goes to stderr, and the file keeps its content.
TEST(LoadDrive, FileInTheWayOfTheMetaFolder) {
  TempDir dir;
  build_tree(dir.path(), {{"site/.bramblebox", "not a folder"}});
  for (int round = 0; round < 2; ++round) {
    std::string err = stderr_of([&] { EXPECT_EQ(load_drive(dir / "site").error(), "Failed to create drive meta folder"); });
    EXPECT_EQ(err, "Failed to create drive meta folder: File exists (os error 17)\n");
  }
  EXPECT_EQ(read_file(dir / "site/.bramblebox"), "not a folder");
}

TEST(LoadDrive, ArchiveFolderBlocked) {
  TempDir dir;
  build_tree(dir.path(), {{"site/", ""}});
  ASSERT_TRUE(load_drive(dir / "site"));
  ::rmdir((dir / "site/.bramblebox/archive").c_str());
  write_file(dir / "site/.bramblebox/archive", "");
  std::string err = stderr_of([&] { EXPECT_EQ(load_drive(dir / "site").error(), "Failed to create archive folder"); });
  EXPECT_EQ(err, "Failed to create archive folder: File exists (os error 17)\n");
}

// An index that fails to parse is not fatal: the drive opens fresh, the broken file stays in
// place, and a copy is saved under a name with the first 12 hex digits of its SHA-1, so a second
// open adds no second backup.
TEST(LoadDrive, BrokenIndexOpensFreshKeepsFileAndABackup) {
  TempDir dir;
  build_tree(dir.path(), {{"site/", ""}});
  ASSERT_TRUE(load_drive(dir / "site"));
  const std::string broken = "{\"id\": \"old\", \"versions\": {\"1\": ";
  std::string index_path = dir / "site/.bramblebox/index.json";
  write_file(index_path, broken);
  for (int round = 0; round < 2; ++round) {
    Result<Drive> drive;
    EXPECT_EQ(stderr_of([&] { drive = load_drive(dir / "site"); }), "");
    ASSERT_TRUE(drive.has_value()) << drive.error();
    EXPECT_TRUE(drive->index.versions.empty());
    EXPECT_EQ(drive->index.name, "site");
    EXPECT_EQ(drive->index.id, sha1_hex(dir / "site"));
  }
  EXPECT_EQ(read_file(index_path), broken);
  std::string backup = "index.json.unreadable-" + sha1_hex(broken).substr(0, 12);
  EXPECT_EQ(names_in(dir / "site/.bramblebox"), (std::vector<std::string>{"archive", "index.json", backup}));
  EXPECT_EQ(read_file(dir / "site/.bramblebox/" + backup), broken);
}

// Unlike broken JSON, invalid UTF-8 in the index is an error, with its reason printed to stderr.
TEST(LoadDrive, NonUtf8IndexFailsWithItsLine) {
  TempDir dir;
  build_tree(dir.path(), {{"site/.bramblebox/index.json", "{\"id\": \"\xff\"}"}});
  std::string err = stderr_of([&] { EXPECT_EQ(load_drive(dir / "site").error(), "Failed to read drive metadata"); });
  EXPECT_EQ(err, "Failed to read drive metadata: stream did not contain valid UTF-8\n");
}

// An index path that is a folder fails with the OS reason, errno 21.
TEST(LoadDrive, IndexThatIsAFolderFailsWithTheOsError) {
  TempDir dir;
  build_tree(dir.path(), {{"site/.bramblebox/index.json/", ""}});
  std::string err = stderr_of([&] { EXPECT_EQ(load_drive(dir / "site").error(), "Failed to read drive metadata"); });
  EXPECT_EQ(err, "Failed to read drive metadata: Is a directory (os error 21)\n");
}

// After a rename the reply carries the new path's name and id, while the stored index file stays
// byte for byte as before.
TEST(LoadDrive, MovedDriveAnswersNewIdAndNameWithoutWriting) {
  TempDir dir;
  build_tree(dir.path(), {{"old/", ""}});
  ASSERT_TRUE(load_drive(dir / "old"));
  std::string before = read_file(dir / "old/.bramblebox/index.json");
  fs::rename(dir / "old", dir / "new");
  auto drive = load_drive(dir / "new");
  ASSERT_TRUE(drive.has_value());
  EXPECT_EQ(drive->index.name, "new");
  EXPECT_EQ(drive->index.id, sha1_hex(dir / "new"));
  EXPECT_EQ(read_file(dir / "new/.bramblebox/index.json"), before);
}

// The warning appears only in the returned drive and is not stored, so each call starts from the
// file and shows it once, and get_drive afterwards shows none.
TEST(Commands, SetWarningAddsToTheReplyOnly) {
  TempDir dir;
  build_tree(dir.path(), {{"site/", ""}});
  for (int round = 0; round < 2; ++round) {
    auto drive = set_warning(dir / "site", "folder_moved");
    ASSERT_TRUE(drive.has_value());
    EXPECT_EQ(drive->index.warnings, std::vector<std::string>{"folder_moved"});
  }
  auto drive = get_drive(dir / "site");
  ASSERT_TRUE(drive.has_value());
  EXPECT_TRUE(drive->index.warnings.empty());
  EXPECT_EQ(set_warning("", "x").error(), "Path is empty");
}

// The whole meta folder goes, archive contents included, while every other file in the drive
// stays; a folder with no meta folder succeeds and gains nothing.
TEST(Commands, RemoveDriveLeavesTheFolderAlone) {
  TempDir dir;
  build_tree(dir.path(), {{"site/a.txt", "a"}, {"site/sub/b.txt", "b"}, {"plain/", ""}});
  ASSERT_TRUE(load_drive(dir / "site"));
  build_tree(dir / "site/.bramblebox", {{"archive/deep/x", "x"}});
  auto before = bramblebox::testing::read_tree(dir / "site");
  ASSERT_TRUE(remove_drive(dir / "site").has_value());
  EXPECT_FALSE(path_exists(dir / "site/.bramblebox"));
  EXPECT_EQ(bramblebox::testing::read_tree(dir / "site", {}), before);

  ASSERT_TRUE(remove_drive(dir / "plain").has_value());
  EXPECT_TRUE(names_in(dir / "plain").empty());
  EXPECT_EQ(remove_drive(dir / "gone").error(), "Path \"" + dir.path() + "/gone\" does not exist");
}

// A meta folder that is a symbolic link is removed as a link, so the folder it points to and its
// files survive.
TEST(Commands, RemoveDriveUnlinksALinkedMetaFolder) {
  TempDir dir;
  build_tree(dir.path(), {{"site/", ""}, {"elsewhere/keep.txt", "k"}, {"site/.bramblebox", "->../elsewhere"}});
  ASSERT_TRUE(remove_drive(dir / "site").has_value());
  EXPECT_FALSE(path_exists(dir / "site/.bramblebox"));
  EXPECT_EQ(read_file(dir / "elsewhere/keep.txt"), "k");
}

}  // namespace
}  // namespace bramblebox::drive
