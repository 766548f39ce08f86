/*
 * Tests the reporting helpers. quote_path puts a path in double quotes with escapes, and os_error
 * pairs the system message with its errno number. The report functions print one line to stderr
 * and return an error that carries only the leading message. Stderr is captured with gtest's
 * capture hooks and compared whole.
 */
#include "drive/report.h"

#include <gtest/gtest.h>

namespace bramblebox::drive {
namespace {

TEST(QuotePath, EscapesByTheRules) {
  struct Case {
    std::string path;
    std::string quoted;
  };
  const Case cases[] = {
      {"/Users/me/site", R"("/Users/me/site")"},
      {"", R"("")"},
      {"a\"b'c\\d", R"("a\"b\'c\\d")"},
      {std::string("t\tr\rn\nz\0.", 9), R"("t\tr\rn\nz\0.")"},
      {"bell\x07 del\x7f esc\x1b", R"("bell\u{7} del\u{7f} esc\u{1b}")"},
      {"caf\u00e9 \u65e5\u672c \xF0\x9F\x98\x80", "\"caf\u00e9 \u65e5\u672c \xF0\x9F\x98\x80\""},
      {"cafe\u0301", R"("cafe\u{301}")"},
      {"zwsp\u200b nbsp\u00a0 ls\u2028", R"("zwsp\u{200b} nbsp\u{a0} ls\u{2028}")"},
      {"priv\ue000 unassigned\U000e0080", R"("priv\u{e000} unassigned\u{e0080}")"},
      {"bad\xff\xfe end", R"("bad\xFF\xFE end")"},
      {"cut\xe2\x82", R"("cut\xE2\x82")"},
      {"cut\xe2\x82" "A", R"("cut\xE2\x82A")"},
      {"overlong\xc0\xaf", R"("overlong\xC0\xAF")"},
      {"surrogate\xed\xa0\x80", R"("surrogate\xED\xA0\x80")"},
  };
  for (const auto& c : cases) EXPECT_EQ(quote_path(c.path), c.quoted) << c.path;
}

TEST(OsError, SystemMessageWithNumber) {
  // The text is the system's message followed by " (os error N)".
  EXPECT_EQ(os_error(2), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error(13), "Permission denied (os error 13)");
  EXPECT_EQ(os_error(17), "File exists (os error 17)");
}

TEST(Report, WritesOneLineAndReturnsTheMessage) {
  ::testing::internal::CaptureStderr();
  auto failed = report("Failed to create archive folder", "Permission denied (os error 13)");
  auto with_path = report_path("Failed to create directory", "/a/\"b\"", "File exists (os error 17)");
  // An empty path is still printed as "", while print_report with an empty path leaves the quoted
  // part out altogether.
  auto empty_path = report_path("Failed to read", "", "x");
  print_report("Failed to remove file", "/a/b", "cause");
  print_report("Failed to do it", "", "cause");
  // The newline in the source path must come out escaped, keeping the report on one line.
  auto copy = report_copy("/s\n", "/d", "No space left on device (os error 28)");
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(failed.error(), "Failed to create archive folder");
  EXPECT_EQ(with_path.error(), "Failed to create directory");
  EXPECT_EQ(copy.error(), "Failed to copy file");
  // Each returned error holds only the leading message, while the printed line also names the
  // paths and the cause; report_copy names the source first, then the target.
  EXPECT_EQ(err,
            "Failed to create archive folder: Permission denied (os error 13)\n"
            "Failed to create directory \"/a/\\\"b\\\"\": File exists (os error 17)\n"
            "Failed to read \"\": x\n"
            "Failed to remove file \"/a/b\": cause\n"
            "Failed to do it: cause\n"
            "Failed to copy file \"/s\\n\" to \"/d\": No space left on device (os error 28)\n");
}

}  // namespace
}  // namespace bramblebox::drive
