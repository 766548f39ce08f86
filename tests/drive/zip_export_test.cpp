/*
 * Tests zip_version, which writes the preview copy of a stored version into a zip file. Each
 * archive is read with tools independent of the writer: list_zip runs a Python zipfile script that
 * prints one line per entry plus the integrity check, dos_text predicts the timestamp that reader
 * shows, and unzip -Z gives a second listing. The cases cover entry order, modes and compression
 * methods, the empty archive, edits made in the copy, rules for the target path, special files and
 * links, and a read failure partway through an export.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>

#include "drive/commands.h"
#include "drive/paths.h"
#include "recorded_versions.h"
#include "tree.h"
#include "unprivileged.h"

namespace bramblebox::testing {
namespace {

// lstat does not follow links, so a dangling link still counts as existing.
bool exists(const std::string& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0;
}

/// Lists a zip file with Python's zipfile module, a reader independent of the
/// writer: one line per entry in archive order with name, method, system,
/// Unix mode (octal), date and time, size and, for files, the content; then
/// the result of the archive's own integrity check.
std::string list_zip(const std::string& zip_path) {
  // Printed fields are compress_type (0 stored, 8 deflated), create_system (3 is Unix), the Unix
  // mode from the high 16 bits of external_attr, and the length of the extra field; folders print
  // empty content.
  const std::string script =
      "import sys, zipfile\n"
      "z = zipfile.ZipFile(sys.argv[1])\n"
      "for i in z.infolist():\n"
      "    data = z.read(i).decode() if not i.is_dir() else ''\n"
      "    print(i.filename, i.compress_type, i.create_system, oct(i.external_attr >> 16),\n"
      "          '%04d-%02d-%02d %02d:%02d:%02d' % i.date_time, i.file_size, len(i.extra), repr(data))\n"
      "print('check', z.testzip())\n";
  // The script is written beside the archive in the test's temporary folder and is deleted right
  // after the run.
  const std::string script_path = zip_path + ".py";
  write_file(script_path, script);
  int status = 0;
  // stderr is merged into the output so that a Python traceback appears in the failure message.
  std::string out = run_command("python3 '" + script_path + "' '" + zip_path + "' 2>&1", &status);
  ::unlink(script_path.c_str());
  EXPECT_EQ(status, 0) << out;
  return out;
}

/// The MS-DOS form of a UTC moment as the reader prints it (2-second steps).
std::string dos_text(std::time_t moment) {
  std::tm utc{};
  gmtime_r(&moment, &utc);
  char text[64];
  // DOS time stores seconds in two-second steps, so an odd second rounds down: 12:34:57 prints as
  // 12:34:56.
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                utc.tm_hour, utc.tm_min, utc.tm_sec / 2 * 2);
  return text;
}

TEST(ZipVersion, EntriesModesMethodsAndOneTime) {
  TemporaryHome home;
  TempDir drive, out;
  store_version(drive.path(), "1",
                files_of(drive.path(), {{"docs/", ""},
                                        {"docs/img/", ""},
                                        {"docs/img/a.png", "png"},
                                        {"empty/", ""},
                                        {"plain.txt", "plain text plain text plain text"}}));
  const std::string target = out / "export.zip";
  // Reading the clock before and after the export lets the entry time match even if a second ticks
  // over during it.
  const std::time_t before = std::time(nullptr);
  auto answer = drive::zip_version(drive.path(), "1", target);
  const std::time_t after = std::time(nullptr);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, target);

  std::string listing = list_zip(target);
  // Walk order is the file system's, but each folder comes before its content.
  auto at = [&](const std::string& name) { return listing.find("\n" + name + " ") + 1; };
  listing.insert(0, "\n");
  ASSERT_NE(at("docs/"), 0u) << listing;
  EXPECT_LT(at("docs/"), at("docs/img/"));
  EXPECT_LT(at("docs/img/"), at("docs/img/a.png"));
  listing.erase(0, 1);

  std::string moment = dos_text(before);
  // If the clock moved on during the export, the later moment is tried.
  if (listing.find(moment) == std::string::npos) moment = dos_text(after);
  // Folders are stored (method 0) with size 0 and mode 40755, files are deflated (8) with mode
  // 100755, and every entry has the same time and no extra field.
  for (const std::string& line : {
           "docs/ 0 3 0o40755 " + moment + " 0 0 ''",
           "docs/img/ 0 3 0o40755 " + moment + " 0 0 ''",
           "docs/img/a.png 8 3 0o100755 " + moment + " 3 0 'png'",
           "empty/ 0 3 0o40755 " + moment + " 0 0 ''",
           "plain.txt 8 3 0o100755 " + moment + " 32 0 'plain text plain text plain text'",
       })
    EXPECT_NE(listing.find(line + "\n"), std::string::npos) << line << "\nin\n" << listing;
  // testzip returns None when every entry's CRC matches its data.
  EXPECT_NE(listing.find("check None\n"), std::string::npos) << listing;
  int lines = 0;
  for (char c : listing) lines += c == '\n';
  // Five entries plus the check line make six lines, so no entry appears that was not expected.
  EXPECT_EQ(lines, 6) << listing;

  // The copy stays after the export.
  auto copy = drive::create_preview(drive.path(), "1");
  ASSERT_TRUE(copy);
  EXPECT_TRUE(exists(*copy + "/docs/img/a.png"));

  // A second reader agrees on the entries and their Unix modes.
  int status = 0;
  // Each zipinfo line shows a permission string, the host system as unx, and the method as defN or
  // stor.
  std::string unzip = run_command("unzip -Z '" + target + "'", &status);
  EXPECT_EQ(status, 0) << unzip;
  int files = 0, folders = 0;
  for (std::size_t start = 0; start < unzip.size();) {
    std::size_t end = unzip.find('\n', start);
    std::string line = unzip.substr(start, end - start);
    if (line.starts_with("-rwxr-xr-x") && line.find(" unx ") != std::string::npos && line.find(" defN ") != std::string::npos) ++files;
    if (line.starts_with("drwxr-xr-x") && line.find(" unx ") != std::string::npos && line.find(" stor ") != std::string::npos) ++folders;
    start = end == std::string::npos ? unzip.size() : end + 1;
  }
  // Two files and three folders, matching the five entries checked above.
  EXPECT_EQ(files, 2) << unzip;
  EXPECT_EQ(folders, 3) << unzip;
}

TEST(ZipVersion, EmptyVersionGivesAnArchiveWithNoEntries) {
  TemporaryHome home;
  TempDir drive, out;
  store_version(drive.path(), "1", {});
  const std::string target = out / "empty.zip";
  auto answer = drive::zip_version(drive.path(), "1", target);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(list_zip(target), "check None\n");
  // A zip with no entries is only the 22-byte end-of-central-directory record, with no comment.
  EXPECT_EQ(read_file(target).size(), 22u);
}

TEST(ZipVersion, ExportsTheCopyAsTheUserLeftIt) {
  TemporaryHome home;
  TempDir drive, out;
  store_version(drive.path(), "1", files_of(drive.path(), {{"a.txt", "original"}, {"b.txt", "bee"}}));
  // The copy is edited after it was made, so the archive must reflect it rather than the stored
  // version.
  auto copy = drive::create_preview(drive.path(), "1");
  ASSERT_TRUE(copy);
  write_file(*copy + "/a.txt", "edited");
  write_file(*copy + "/added.txt", "new");
  ASSERT_EQ(::unlink((*copy + "/b.txt").c_str()), 0);
  const std::string target = out / "x.zip";
  ASSERT_TRUE(drive::zip_version(drive.path(), "1", target));
  std::string listing = list_zip(target);
  EXPECT_NE(listing.find("a.txt 8 3 0o100755"), std::string::npos);
  EXPECT_NE(listing.find("'edited'"), std::string::npos) << listing;
  EXPECT_NE(listing.find("'new'"), std::string::npos) << listing;
  EXPECT_NE(listing.find("'bee'"), std::string::npos) << listing;
}

TEST(ZipVersion, TargetRules) {
  TemporaryHome home;
  TempDir drive, out;
  store_version(drive.path(), "1", files_of(drive.path(), {{"a.txt", "a"}}));

  // Unknown version: no target file is made.
  auto missing = drive::zip_version(drive.path(), "9", out / "none.zip");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Version not found");
  EXPECT_FALSE(exists(out / "none.zip"));

  // A folder that does not exist, and an empty path.
  for (const std::string& target : {out / "no/such/folder/x.zip", std::string()}) {
    ::testing::internal::CaptureStderr();
    // A failure to open the target is also printed to stderr with the errno text; an empty path
    // gives the same ENOENT as a missing folder.
    auto failed = drive::zip_version(drive.path(), "1", target);
    std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "Failed to create target file");
    EXPECT_EQ(err, "Failed to create target file: No such file or directory (os error 2)\n");
  }

  // An existing file is overwritten from the start.
  const std::string target = out / "old.zip";
  // A 100000-byte file already at the target shows the archive replaces it from the start: the
  // result lists cleanly and stays under 1000 bytes.
  write_file(target, std::string(100000, 'x'));
  ASSERT_TRUE(drive::zip_version(drive.path(), "1", target));
  EXPECT_NE(list_zip(target).find("a.txt 8 3 0o100755"), std::string::npos);
  EXPECT_LT(read_file(target).size(), 1000u);
}

TEST(ZipVersion, NamedPipeInTheCopyIsNotOpenedAndLinksExportTheirTargets) {
  TemporaryHome home;
  TempDir drive, out;
  store_version(drive.path(), "1", files_of(drive.path(), {{"a.txt", "alpha"}, {"sub/", ""}}));
  auto copy = drive::create_preview(drive.path(), "1");
  ASSERT_TRUE(copy);
  // Opening a named pipe for reading blocks while it has no writer, so this export finishing at
  // all shows the pipe was never opened.
  ASSERT_EQ(::mkfifo((*copy + "/pipe").c_str(), 0644), 0);
  build_tree(*copy, {{"to-file", "->a.txt"}, {"to-folder", "->sub"}, {"dangling", "->nowhere"}});
  const std::string target = out / "links.zip";
  ASSERT_TRUE(drive::zip_version(drive.path(), "1", target));
  std::string listing = list_zip(target);
  // Links are followed: to-file becomes a file holding a.txt's content, to-folder becomes a
  // folder, and the pipe and the dangling link are left out.
  EXPECT_NE(listing.find("to-file 8 3 0o100755"), std::string::npos) << listing;
  EXPECT_NE(listing.find("'alpha'\n", listing.find("to-file")), std::string::npos) << listing;
  EXPECT_NE(listing.find("to-folder/ 0 3 0o40755"), std::string::npos) << listing;
  EXPECT_EQ(listing.find("pipe"), std::string::npos) << listing;
  EXPECT_EQ(listing.find("dangling"), std::string::npos) << listing;
}

TEST(ZipVersion, UnreadableFileEndsTheExportWithACompleteArchive) {
  TemporaryHome home;
  TempDir drive, out;
  store_version(drive.path(), "1", files_of(drive.path(), {{"a.txt", "alpha"}}));
  auto copy = drive::create_preview(drive.path(), "1");
  ASSERT_TRUE(copy);
  // Mode 0 makes a.txt unreadable only to a user who does not bypass permissions; the folders on
  // the way are opened to all so the child can still reach the drive, home and output.
  ASSERT_EQ(::chmod((*copy + "/a.txt").c_str(), 0), 0);
  for (const std::string& folder : {home.path(), drive.path(), out.path()}) ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
  const std::string target = out / "x.zip";
  // The export's error text, or "succeeded", is passed back from the child as plain text.
  auto answer = run_unprivileged([&] {
    auto failed = drive::zip_version(drive.path(), "1", target);
    return failed ? std::string("succeeded") : failed.error();
  });
  ASSERT_TRUE(answer);
  // The export ends with the errno text of the failed open.
  EXPECT_EQ(*answer, "Permission denied (os error 13)");
  // The entry was started before the file failed to open: it stays, empty.
  EXPECT_NE(list_zip(target).find("a.txt 8 3 0o100755"), std::string::npos);
}

}  // namespace
}  // namespace bramblebox::testing
