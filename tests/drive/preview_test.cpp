/*
 * Tests preview copies of stored versions. preview_key names a folder from a digest of the drive's
 * meta folder path and a version hash. create_preview copies a version's files out of the drive
 * archive into that folder under HOME, and remove_preview and remove_previews delete such folders.
 * Each test swaps HOME for a scratch folder with TemporaryHome and writes history straight into
 * the index with store_version. Several tests build a copy folder by hand first, to check how
 * create_preview treats entries that are already there.
 */
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "drive/commands.h"
#include "drive/home.h"
#include "drive/paths.h"
#include "drive/preview.h"
#include "drive/sha1.h"
#include "recorded_versions.h"
#include "tree.h"

namespace bramblebox::testing {
namespace {

using drive::FilesMap;

// lstat rather than stat, so a dangling symbolic link still counts as present.
bool exists(const std::string& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0;
}

// Entries ending in "/" are folders with empty content, which files_of maps to "" in the files
// map.
const Tree VERSION_TREE = {
    {"docs/", ""}, {"docs/img/", ""}, {"docs/img/a.png", "png bytes"}, {"docs/readme.txt", "read me"},
    {"empty/", ""}, {"top.txt", "top"},
};

TEST(PreviewKey, DigestsTheMetaFolderPathAndTheHash) {
  TempDir drive;
  // Any 40-character text serves as the hash here, since preview_key only digests it; no version
  // with this hash needs to exist.
  const std::string hash(40, 'a');
  EXPECT_EQ(drive::preview_key(drive.path(), hash), drive::sha1_hex(drive.path() + "/.bramblebox/" + hash));
  // The drive path is used as received: a trailing "/" gives another key.
  EXPECT_EQ(drive::preview_key(drive.path() + "/", hash), drive::sha1_hex(drive.path() + "/.bramblebox/" + hash));
  // For a drive that is a single file, the meta folder sits beside it as "." plus the name without
  // its extension plus ".bramblebox", so notes.txt gives ".notes.bramblebox".
  build_tree(drive.path(), {{"notes.txt", "x"}});
  EXPECT_EQ(drive::preview_key(drive / "notes.txt", hash), drive::sha1_hex(drive.path() + "/.notes.bramblebox/" + hash));
}

TEST(CreatePreview, CopiesTheVersionAndIsReusedAndCompleted) {
  TemporaryHome home;
  TempDir drive;
  auto version = store_version(drive.path(), "1", files_of(drive.path(), VERSION_TREE));

  auto copy = drive::create_preview(drive.path(), "1");
  ASSERT_TRUE(copy) << copy.error();
  const std::string key = drive::preview_key(drive.path(), version.hash);
  // The copy lives at previews/<key>/preview below HOME's .bramblebox folder, one copy per key.
  EXPECT_EQ(*copy, home.path() + "/.bramblebox/previews/" + key + "/preview");
  EXPECT_EQ(read_tree(*copy), VERSION_TREE) << describe(read_tree(*copy));

  // The user edits one file, deletes another and adds a third: the next call
  // answers the same folder, keeps the edit and the addition, restores the
  // deleted file.
  write_file(*copy + "/top.txt", "edited");
  ASSERT_EQ(::unlink((*copy + "/docs/img/a.png").c_str()), 0);
  write_file(*copy + "/added.txt", "mine");
  // The repeat call answers the same folder and only writes listed files that are missing, so
  // edits and extra files survive.
  auto again = drive::create_preview(drive.path(), "1");
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, *copy);
  EXPECT_EQ(read_file(*copy + "/top.txt"), "edited");
  EXPECT_EQ(read_file(*copy + "/docs/img/a.png"), "png bytes");
  EXPECT_EQ(read_file(*copy + "/added.txt"), "mine");
}

// Versions 1 and 2 have equal files maps, so their hashes and keys are equal and they share one
// folder. Version 3 differs, and equal content on the second drive gets another key because its
// drive path goes into the digest.
TEST(CreatePreview, SharedByEqualContentAndSeparateAcrossDrives) {
  TemporaryHome home;
  TempDir first, second;
  store_version(first.path(), "1", files_of(first.path(), {{"a.txt", "same"}}));
  store_version(first.path(), "2", files_of(first.path(), {{"a.txt", "same"}}));
  store_version(first.path(), "3", files_of(first.path(), {{"a.txt", "other"}}));
  store_version(second.path(), "1", files_of(second.path(), {{"a.txt", "same"}}));
  auto one = drive::create_preview(first.path(), "1");
  auto two = drive::create_preview(first.path(), "2");
  auto three = drive::create_preview(first.path(), "3");
  auto elsewhere = drive::create_preview(second.path(), "1");
  ASSERT_TRUE(one && two && three && elsewhere);
  EXPECT_EQ(*one, *two);
  EXPECT_NE(*one, *three);
  EXPECT_NE(*one, *elsewhere);
}

TEST(CreatePreview, EmptyVersionGivesAnEmptyFolder) {
  TemporaryHome home;
  TempDir drive;
  store_version(drive.path(), "1", {});
  auto copy = drive::create_preview(drive.path(), "1");
  ASSERT_TRUE(copy) << copy.error();
  EXPECT_TRUE(exists(*copy));
  EXPECT_TRUE(read_tree(*copy).empty());
}

TEST(CreatePreview, UnknownVersionTouchesNothingBelowHome) {
  TemporaryHome home;
  TempDir drive;
  store_version(drive.path(), "1", {});
  // The id must match a stored key exactly, with no trimming or numeric reading, so "01", " 1", "1
  // " and "" all fail.
  for (const char* id : {"2", "01", " 1", "1 ", ""}) {
    auto copy = drive::create_preview(drive.path(), id);
    ASSERT_FALSE(copy);
    EXPECT_EQ(copy.error(), "Version not found");
  }
  // The lookup fails before anything is created under HOME.
  EXPECT_FALSE(exists(home.path() + "/.bramblebox"));
}

TEST(CreatePreview, SkipsEntriesThatCannotBeWrittenSafely) {
  TemporaryHome home;
  TempDir outer;
  const std::string drive_path = outer / "drive";
  build_tree(drive_path, {{"keep.txt", "k"}});
  const std::string hash = archive_content(drive_path, "payload");
  // Rejected entries are paths that leave the copy through "..", an absolute path, a hash in upper
  // case, a hash that is too short, and a path into the meta folder. They are skipped without
  // failing the call. Only ok/fine.txt is written, and its parent ok/ is made even though the map
  // does not list it.
  store_version(drive_path, "1",
                FilesMap{{"../escaped.txt", hash},
                         {"a/../../up.txt", hash},
                         {"/tmp/absolute-preview-escape.txt", hash},
                         {"bad-hash.txt", "ABCDEF0123456789ABCDEF0123456789ABCDEF01"},
                         {"short-hash.txt", "abc"},
                         {".bramblebox/archive/" + std::string(40, 'b'), hash},
                         {"ok/fine.txt", hash}});
  auto copy = drive::create_preview(drive_path, "1");
  ASSERT_TRUE(copy) << copy.error();
  EXPECT_EQ(read_tree(*copy), (Tree{{"ok/", ""}, {"ok/fine.txt", "payload"}})) << describe(read_tree(*copy));
  const std::string previews = home.path() + "/.bramblebox/previews";
  EXPECT_FALSE(exists(previews + "/escaped.txt"));
  // This is the spot one level above a copy folder, where "../escaped.txt" taken from the copy
  // would land.
  EXPECT_FALSE(exists(drive::preview_copy_folder(home.path(), "") + "/../escaped.txt"));
  EXPECT_FALSE(exists("/tmp/absolute-preview-escape.txt"));
  // outer holds the drive, so outer/escaped.txt is where "../escaped.txt" taken from the drive
  // would land.
  EXPECT_FALSE(exists(outer / "escaped.txt"));
}

TEST(CreatePreview, FolderStandingWhereAFileIsListedStays) {
  TemporaryHome home;
  TempDir drive;
  auto version = store_version(drive.path(), "1", files_of(drive.path(), {{"x", "file"}, {"y", "other"}}));
  const std::string copy = drive::preview_copy_folder(home.path(), drive::preview_key(drive.path(), version.hash));
  // A folder standing at "x" in the copy is kept with its contents instead of being replaced by
  // the listed file, and the other entry "y" is still written.
  build_tree(copy, {{"x/", ""}, {"x/inner.txt", "in"}});
  auto made = drive::create_preview(drive.path(), "1");
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(read_tree(copy), (Tree{{"x/", ""}, {"x/inner.txt", "in"}, {"y", "other"}}));
}

TEST(CreatePreview, MissingArchiveFileEndsTheCopyAndTheNextCallCompletesIt) {
  TemporaryHome home;
  TempDir drive;
  FilesMap files = files_of(drive.path(), {{"a.txt", "first"}, {"b.txt", "second"}, {"c.txt", "third"}});
  auto version = store_version(drive.path(), "1", files);
  auto loaded = drive::get_drive(drive.path());
  ASSERT_TRUE(loaded);
  const std::string missing = drive::join_path(loaded->archive_path, files.at("b.txt"));
  const std::string saved = read_file(missing);
  // With the archive file for b.txt gone, copying that entry fails.
  ASSERT_EQ(::unlink(missing.c_str()), 0);

  ::testing::internal::CaptureStderr();
  auto copy = drive::create_preview(drive.path(), "1");
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(copy);
  EXPECT_EQ(copy.error(), "Failed to copy file");
  const std::string folder = drive::preview_copy_folder(home.path(), drive::preview_key(drive.path(), version.hash));
  // The stderr line quotes the source and the target and ends with the system text and error
  // number.
  EXPECT_EQ(err, "Failed to copy file \"" + missing + "\" to \"" + folder +
                     "/b.txt\": No such file or directory (os error 2)\n");
  // Entries are copied in key order and the copy ends at the first failure, so only a.txt is
  // present and c.txt is absent.
  EXPECT_EQ(read_tree(folder), (Tree{{"a.txt", "first"}}));

  write_file(missing, saved);
  // Once the archive file is back, the next call adds b.txt and c.txt next to the a.txt already
  // copied.
  ASSERT_TRUE(drive::create_preview(drive.path(), "1"));
  EXPECT_EQ(read_tree(folder), (Tree{{"a.txt", "first"}, {"b.txt", "second"}, {"c.txt", "third"}}));
}

TEST(CreatePreview, CopiedFilesTakeTheArchiveFilesPermissionBits) {
  TemporaryHome home;
  TempDir drive;
  FilesMap files = files_of(drive.path(), {{"run.sh", "#!/bin/sh\n"}, {"plain.txt", "p"}});
  store_version(drive.path(), "1", files);
  auto loaded = drive::get_drive(drive.path());
  // These modes differ from what a plain create under the usual umask gives, so matching them
  // shows the bits come from the archive file.
  ASSERT_EQ(::chmod(drive::join_path(loaded->archive_path, files.at("run.sh")).c_str(), 0751), 0);
  ASSERT_EQ(::chmod(drive::join_path(loaded->archive_path, files.at("plain.txt")).c_str(), 0604), 0);
  auto copy = drive::create_preview(drive.path(), "1");
  ASSERT_TRUE(copy) << copy.error();
  struct stat info;
  ASSERT_EQ(::stat((*copy + "/run.sh").c_str(), &info), 0);
  // The 07777 mask keeps the permission, setuid, setgid and sticky bits and drops the file type.
  EXPECT_EQ(info.st_mode & 07777, 0751u);
  ASSERT_EQ(::stat((*copy + "/plain.txt").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0604u);
}

TEST(CreatePreview, DanglingLinkInTheCopyIsReplacedNotFollowed) {
  TemporaryHome home;
  TempDir drive, elsewhere;
  auto version = store_version(drive.path(), "1", files_of(drive.path(), {{"a.txt", "content"}}));
  const std::string copy = drive::preview_copy_folder(home.path(), drive::preview_key(drive.path(), version.hash));
  // A "->" content makes a symbolic link, here from a.txt in the copy to a file that does not
  // exist in elsewhere.
  build_tree(copy, {{"a.txt", "->" + (elsewhere / "target.txt")}});
  ASSERT_TRUE(drive::create_preview(drive.path(), "1"));
  // Writing through the link would have created target.txt in elsewhere.
  EXPECT_FALSE(exists(elsewhere / "target.txt"));
  EXPECT_EQ(read_tree(copy), (Tree{{"a.txt", "content"}}));
}

TEST(RemovePreview, DeletesOnlyTheCopyOfThatContent) {
  TemporaryHome home;
  TempDir drive;
  auto one = store_version(drive.path(), "1", files_of(drive.path(), {{"a.txt", "one"}}));
  auto two = store_version(drive.path(), "2", files_of(drive.path(), {{"a.txt", "two"}}));
  // No copy yet: success, nothing made.
  ASSERT_TRUE(drive::remove_preview(drive.path(), one.hash));
  EXPECT_FALSE(exists(home.path() + "/.bramblebox"));

  auto copy_one = drive::create_preview(drive.path(), "1");
  auto copy_two = drive::create_preview(drive.path(), "2");
  ASSERT_TRUE(copy_one && copy_two);
  ASSERT_TRUE(drive::remove_preview(drive.path(), one.hash));
  EXPECT_FALSE(exists(*copy_one));
  const std::string key_folder = home.path() + "/.bramblebox/previews/" + drive::preview_key(drive.path(), one.hash);
  // Only the preview folder below the key is deleted; the key folder stays, now empty.
  EXPECT_TRUE(exists(key_folder));
  EXPECT_TRUE(read_tree(key_folder).empty());
  EXPECT_EQ(read_tree(*copy_two), (Tree{{"a.txt", "two"}}));
}

TEST(RemovePreview, LinksInsideAreRemovedNotFollowed) {
  TemporaryHome home;
  TempDir drive, outside;
  build_tree(outside.path(), {{"precious.txt", "keep"}, {"dir/", ""}, {"dir/inner.txt", "keep too"}});
  auto version = store_version(drive.path(), "1", {});
  auto copy = drive::create_preview(drive.path(), "1");
  ASSERT_TRUE(copy);
  // Links to a file and to a folder outside; removal must delete the links themselves and leave
  // their targets whole.
  build_tree(*copy, {{"file-link", "->" + (outside / "precious.txt")}, {"dir-link", "->" + (outside / "dir")}});
  ASSERT_TRUE(drive::remove_preview(drive.path(), version.hash));
  EXPECT_FALSE(exists(*copy));
  EXPECT_EQ(read_tree(outside.path()),
            (Tree{{"dir/", ""}, {"dir/inner.txt", "keep too"}, {"precious.txt", "keep"}}));
}

TEST(RemovePreviews, EmptiesOrCreatesThePreviewsFolder) {
  TemporaryHome home;
  TempDir drive;
  const std::string previews = home.path() + "/.bramblebox/previews";
  // With no previews folder yet, remove_previews creates it, empty.
  ASSERT_TRUE(drive::remove_previews());
  EXPECT_TRUE(exists(previews));
  EXPECT_TRUE(read_tree(previews).empty());

  store_version(drive.path(), "1", files_of(drive.path(), {{"a.txt", "a"}}));
  ASSERT_TRUE(drive::create_preview(drive.path(), "1"));
  ASSERT_FALSE(read_tree(previews).empty());
  ASSERT_TRUE(drive::remove_previews());
  EXPECT_TRUE(exists(previews));
  EXPECT_TRUE(read_tree(previews).empty());
}

TEST(HomeFolder, HomeFirstThenTheAccountRecord) {
  TemporaryHome home;
  auto from_env = drive::home_folder();
  ASSERT_TRUE(from_env);
  EXPECT_EQ(*from_env, home.path());
  const passwd* record = ::getpwuid(::getuid());
  ASSERT_NE(record, nullptr);
  // home_folder takes HOME when it is set and non-empty; an empty HOME and an unset HOME both fall
  // back to the home directory in the account record. TemporaryHome's destructor puts HOME back
  // after this loop changes it.
  for (bool set_empty : {true, false}) {
    if (set_empty) ::setenv("HOME", "", 1);
    else ::unsetenv("HOME");
    auto from_record = drive::home_folder();
    ASSERT_TRUE(from_record) << from_record.error();
    EXPECT_EQ(*from_record, record->pw_dir);
  }
}

}  // namespace
}  // namespace bramblebox::testing
