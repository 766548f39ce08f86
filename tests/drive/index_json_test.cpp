/*
 * Tests the JSON form of a drive index: the pretty and compact writers are checked against golden
 * files and exact strings, the reader is checked case by case for what it accepts and rejects, and
 * written texts must read back to an equal Index. Helpers build a fresh index with a fixed id and
 * name, a full index that sets every field, and a template text with splice points for extra
 * members. A large index checks that the pretty form, stripped of layout, is the compact form and
 * that both read back to the same records.
 */
#include "drive/index_json.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "tree.h"

namespace bramblebox::drive {
namespace {

using bramblebox::testing::read_file;

// Reads a file from the golden folder under the BB_SOURCE_DIR source root; comparisons are byte
// for byte, so any whitespace or trailing newline in the file counts.
std::string golden(const std::string& name) { return read_file(std::string(BB_SOURCE_DIR) + "/tests/drive/golden/" + name); }

// A fixed id and name replace the random id that new_index gives, so the written text is stable
// and can match a golden file.
Index fresh_site_index() {
  Index index = new_index();
  index.id = "5f1b6a2c9d0e4b7a8c3e2f1a0b9c8d7e6f5a4b3c";
  index.name = "site";
  return index;
}

// Sets every field so the round trip passes through each writer branch, while the first version
// leaves files and label at their defaults.
Index full_index() {
  Index index = fresh_site_index();
  index.description = "kept as read";
  index.keys = {"k1", "k2"};
  index.current = "1.1";
  index.warnings = {"folder_moved"};
  index.keep_hours = 24;
  Version first;
  first.id = "1";
  first.hash = "bf21a9e8fbc5a3846fb05b4fa0859e0917b2202f";
  first.author = "host";
  first.timestamp = "2026-12-15T08:00:00+00:00";
  Version second;
  second.id = "1.1";
  second.files = {{"docs", ""}, {"docs/a.txt", "da39a3ee5e6b4b0d3255bfef95601890afd80709"}};
  second.hash = "0d2a3c6b1f0c0e4f6f3e2d1c0b9a8f7e6d5c4b3a";
  second.keep = true;
  // The label holds a quote, a backslash, a newline, a slash and a non-ASCII letter, so escaping
  // and reading back are both exercised.
  second.label = "Quote \" back \\ line\n slash / caf\u00e9";
  second.author = "me";
  second.timestamp = "2026-12-15T08:30:00.250+00:00";
  second.read_keys = {"r"};
  index.versions = {{"1", first}, {"1.1", second}};
  return index;
}

// Nine newlines with a closing brace as the last byte means ten lines and no trailing line break.
TEST(IndexWriter, FreshIndexIsTheTenLineGolden) {
  std::string text = write_index_pretty(fresh_site_index());
  EXPECT_EQ(text, golden("fresh_index.json"));
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 9);
  EXPECT_EQ(text.back(), '}');
}

// Checks both directions: the writer must reproduce the golden bytes, and reading that file must
// give an Index equal to the one written.
TEST(IndexWriter, FullIndexMatchesGoldenAndReadsBack) {
  Index index = full_index();
  EXPECT_EQ(write_index_pretty(index), golden("full_index.json"));
  auto back = read_index(golden("full_index.json"));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, index);
}

TEST(IndexWriter, CompactHasNoBlankOutsideStrings) {
  Index index = full_index();
  std::string compact = write_index_compact(index);
  EXPECT_EQ(compact.find('\n'), std::string::npos);
  // Only the label holds blanks; outside strings there is none.
  std::string without_strings = std::regex_replace(compact, std::regex(R"("(\\.|[^"\\])*")"), "S");
  EXPECT_EQ(without_strings.find(' '), std::string::npos) << without_strings;
  auto back = read_index(compact);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, index);
}

// The reply nests the compact index under "index", then the four path fields in a fixed order;
// keep_hours without a value is written as null rather than left out, and the path keeps its
// trailing slash.
TEST(IndexWriter, DriveReplyKeepsPathTextAndKeyOrder) {
  Drive drive;
  drive.index = fresh_site_index();
  drive.path = "/home/me/site/";
  drive.meta_path = "/home/me/site/.bramblebox";
  drive.archive_path = "/home/me/site/.bramblebox/archive";
  drive.index_path = "/home/me/site/.bramblebox/index.json";
  EXPECT_EQ(write_drive_compact(drive),
            R"({"index":{"id":"5f1b6a2c9d0e4b7a8c3e2f1a0b9c8d7e6f5a4b3c","name":"site","description":"","keys":[],)"
            R"("current":"0","versions":{},"warnings":[],"keep_hours":null},"path":"/home/me/site/",)"
            R"("meta_path":"/home/me/site/.bramblebox","archive_path":"/home/me/site/.bramblebox/archive",)"
            R"("index_path":"/home/me/site/.bramblebox/index.json"})");
}

TEST(IndexWriter, StringEscapes) {
  struct Case {
    std::string text;
    std::string json;
  };
  const Case cases[] = {
      {"plain", R"("plain")"},
      {"q\"b\\", R"("q\"b\\")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"/ \x7f caf\u00e9 \xF0\x9F\x98\x80", "\"/ \x7f caf\u00e9 \xF0\x9F\x98\x80\""},
      {"", R"("")"},
  };
  for (const auto& c : cases) {
    std::string out;
    append_json_string(out, c.text);
    EXPECT_EQ(out, c.json);
  }
}

// Version ids sort as byte strings, not numbers: "1" < "1.1" < "10" < "2", since '.' sorts below
// '0' and "10" loses to "2" on its first byte; each id's key line must appear in that order.
TEST(IndexWriter, VersionKeysInByteOrder) {
  Index index = fresh_site_index();
  for (const char* id : {"2", "10", "1.1", "1"}) {
    Version v;
    v.id = id;
    index.versions[id] = v;
  }
  std::string text = write_index_pretty(index);
  std::vector<std::size_t> at;
  // The four-space indent plus ": {" matches only the version keys, not the "id" values inside
  // each version.
  for (const char* id : {"1", "1.1", "10", "2"}) at.push_back(text.find(std::string("    \"") + id + "\": {"));
  for (auto position : at) ASSERT_NE(position, std::string::npos);
  EXPECT_TRUE(std::is_sorted(at.begin(), at.end()));
}

// The files text is compact and in byte order, where a prefix sorts first: "a" < "a/x" < "b"; an
// empty map gives "{}".
TEST(IndexWriter, FilesTextIsCompactInKeyOrder) {
  FilesMap files = {{"b", ""}, {"a/x", "da39a3ee5e6b4b0d3255bfef95601890afd80709"}, {"a", ""}};
  EXPECT_EQ(write_files_text(files), R"({"a":"","a/x":"da39a3ee5e6b4b0d3255bfef95601890afd80709","b":""})");
  EXPECT_EQ(write_files_text({}), "{}");
}

// The id must be a lowercase version-4 UUID with variant nibble 8 to b, and two calls must differ;
// the other fields start at "0", empty or unset.
TEST(NewIndex, FreshDefaultsAndRandomUuid) {
  Index a = new_index();
  Index b = new_index();
  EXPECT_TRUE(std::regex_match(a.id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << a.id;
  EXPECT_NE(a.id, b.id);
  EXPECT_EQ(a.current, "0");
  EXPECT_TRUE(a.name.empty() && a.description.empty() && a.keys.empty() && a.versions.empty() && a.warnings.empty());
  EXPECT_FALSE(a.keep_hours.has_value());
}

// A valid index text with one version; `index_extra` / `version_extra` are
// spliced in as the first members of the Index / the Version.
std::string index_text(const std::string& index_extra = "", const std::string& version_extra = "",
                       const std::string& keep_hours = R"("keep_hours": 5)") {
  // keep_hours goes last, with its comma only when the argument is not empty, so passing "" leaves
  // the member out; extras go right after an opening brace and must end with their own comma.
  return "{" + index_extra + R"("id":"x","name":"n","description":"","keys":[],"current":"1",)" +
         R"("versions":{"1":{)" + version_extra +
         R"("id":"1","files":{"a":""},"hash":"h","keep":false,"label":null,"author":"me","timestamp":"t","read_keys":[]}},)" +
         R"("warnings":[])" + (keep_hours.empty() ? "" : "," + keep_hours) + "}";
}

// From the cases: one JSON object with only JSON whitespace around it; keep_hours absent, null or
// a plain integer from 0 to 4294967295; escaped keys are matched after unescaping; known keys at
// most once; unknown keys skipped at any depth without checking their values; required fields
// present with the right type; strings valid UTF-8.
TEST(IndexReader, AcceptsAndRejectsByTheRules) {
  struct Case {
    const char* what;
    std::string text;
    bool ok;
  };
  // A version may leave out label entirely, while the other version fields are required.
  const std::string version_without_label =
      R"({"id":"x","name":"n","description":"","keys":[],"current":"0","versions":{"1":{"id":"1","files":{},"hash":"h","keep":true,"author":"a","timestamp":"t","read_keys":[]}},"warnings":[]})";
  const Case cases[] = {
      {"baseline", index_text(), true},
      {"empty text", "", false},
      {"only blanks", " \n\t", false},
      {"not json", "{", false},
      {"an array", "[]", false},
      {"trailing blanks", index_text() + " \r\n\t ", true},
      {"leading blanks", " \n" + index_text(), true},
      {"trailing character", index_text() + " x", false},
      {"second value", index_text() + "{}", false},
      {"trailing no-break space", index_text() + "\u00a0", false},
      {"missing keep_hours", index_text("", "", ""), true},
      {"keep_hours null", index_text("", "", R"("keep_hours":null)"), true},
      {"keep_hours 0", index_text("", "", R"("keep_hours":0)"), true},
      {"keep_hours max", index_text("", "", R"("keep_hours":4294967295)"), true},
      {"keep_hours max+1", index_text("", "", R"("keep_hours":4294967296)"), false},
      {"keep_hours huge", index_text("", "", R"("keep_hours":18446744073709551616)"), false},
      {"keep_hours 24.0", index_text("", "", R"("keep_hours":24.0)"), false},
      {"keep_hours 2e1", index_text("", "", R"("keep_hours":2e1)"), false},
      {"keep_hours -1", index_text("", "", R"("keep_hours":-1)"), false},
      {"keep_hours -0", index_text("", "", R"("keep_hours":-0)"), false},
      {"escaped key -0", index_text("", "", R"("keep\u005fhours":-0)"), false},
      {"escaped key 0", index_text("", "", R"("keep\u005fhours":0)"), true},
      {"keep_hours 0 after unknown -0", index_text(R"("x":{"keep_hours":-0},)", "", R"("keep_hours":0)"), true},
      {"keep_hours text", index_text("", "", R"("keep_hours":"5")"), false},
      {"keep_hours twice", index_text(R"("keep_hours":1,)"), false},
      {"current twice", index_text(R"("current":"1",)"), false},
      {"unknown key at top", index_text(R"("extra":{"deep":[1,{"x":null}]},)"), true},
      {"unknown key in version", index_text("", R"("extra":[true],)"), true},
      {"unknown key twice", index_text(R"("extra":1,"extra":2,)"), true},
      {"version field twice", index_text("", R"("hash":"h",)"), false},
      {"version without label", version_without_label, true},
      {"label number", index_text().replace(index_text().find("\"label\":null"), 12, "\"label\":1"), false},
      {"null name", R"({"id":"x","name":null,"description":"","keys":[],"current":"0","versions":{},"warnings":[]})", false},
      {"keys not strings", R"({"id":"x","name":"n","description":"","keys":[1],"current":"0","versions":{},"warnings":[]})", false},
      {"warnings object", R"({"id":"x","name":"n","description":"","keys":[],"current":"0","versions":{},"warnings":{}})", false},
      {"missing id", R"({"name":"n","description":"","keys":[],"current":"0","versions":{},"warnings":[]})", false},
      {"missing versions", R"({"id":"x","name":"n","description":"","keys":[],"current":"0","warnings":[]})", false},
      {"version not object", R"({"id":"x","name":"n","description":"","keys":[],"current":"0","versions":{"1":[]},"warnings":[]})", false},
      {"missing version hash",
       R"({"id":"x","name":"n","description":"","keys":[],"current":"0","versions":{"1":{"id":"1","files":{},"keep":true,"author":"a","timestamp":"t","read_keys":[]}},"warnings":[]})",
       false},
      {"keep not bool", index_text().replace(index_text().find("\"keep\":false"), 12, "\"keep\":0"), false},
      {"file value not string", index_text().replace(index_text().find("{\"a\":\"\"}"), 8, "{\"a\":null}"), false},
      {"invalid utf-8 in string", index_text().replace(index_text().find("\"me\""), 4, "\"m\xff\""), false},
  };
  // Only whether a result came back is checked, not which error the reader gives.
  for (const auto& c : cases) EXPECT_EQ(read_index(c.text).has_value(), c.ok) << c.what << ": " << c.text;
}

// A missing optional reads as no value and is always written as null, so reading then writing adds
// "keep_hours": null as the last member and "label": null inside the version.
TEST(IndexReader, MissingOptionalsReadAsNullAndAreWrittenBack) {
  auto index = read_index(index_text("", "", ""));
  ASSERT_TRUE(index.has_value());
  EXPECT_FALSE(index->keep_hours.has_value());
  std::string text = write_index_pretty(*index);
  EXPECT_NE(text.find("\"keep_hours\": null\n}"), std::string::npos);

  std::string without_label = index_text();
  // Erases the 13 characters of "label":null, its comma included, so the version has no label
  // member at all.
  without_label.erase(without_label.find("\"label\":null,"), 13);
  auto unlabelled = read_index(without_label);
  ASSERT_TRUE(unlabelled.has_value());
  EXPECT_FALSE(unlabelled->versions.at("1").label.has_value());
  EXPECT_NE(write_index_pretty(*unlabelled).find("\"label\": null,"), std::string::npos);
}

// Unknown members are accepted on read but not kept in the Index, so nothing named extra survives
// a write.
TEST(IndexReader, UnknownKeysAreDroppedOnWrite) {
  auto index = read_index(index_text(R"("extra_top":1,)", R"("extra_version":{"x":1},)"));
  ASSERT_TRUE(index.has_value());
  std::string text = write_index_pretty(*index);
  EXPECT_EQ(text.find("extra"), std::string::npos);
}

// A repeated version key replaces the earlier version whole, with no merging: the second "1" wins
// with hash h2 and only file b.
TEST(IndexReader, DuplicateMapKeysKeepTheLast) {
  std::string text =
      R"({"id":"x","name":"n","description":"","keys":[],"current":"1","versions":{)"
      R"("1":{"id":"1","files":{"a":"first","a":"second"},"hash":"h1","keep":false,"label":null,"author":"a","timestamp":"t","read_keys":[]},)"
      R"("1":{"id":"1","files":{"b":""},"hash":"h2","keep":true,"label":"L","author":"b","timestamp":"t","read_keys":[]}},)"
      R"("warnings":[],"keep_hours":1})";
  auto index = read_index(text);
  ASSERT_TRUE(index.has_value());
  ASSERT_EQ(index->versions.size(), 1u);
  const Version& v = index->versions.at("1");
  EXPECT_EQ(v.hash, "h2");
  EXPECT_EQ(v.files, (FilesMap{{"b", ""}}));

  // Within one files object the last "a" wins even with another key between them, and the result
  // is sorted.
  std::string files_twice = index_text().replace(index_text().find("{\"a\":\"\"}"), 8, "{\"a\":\"1\",\"b\":\"\",\"a\":\"2\"}");
  auto second = read_index(files_twice);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->versions.at("1").files, (FilesMap{{"a", "2"}, {"b", ""}}));
}

// Files land in a FilesMap, so any input order is written back sorted by key.
TEST(IndexReader, KeysOutOfOrderAreSortedOnWrite) {
  std::string text = index_text().replace(index_text().find("{\"a\":\"\"}"), 8, "{\"z\":\"\",\"b\":\"\",\"m\":\"\"}");
  auto index = read_index(text);
  ASSERT_TRUE(index.has_value());
  EXPECT_EQ(write_files_text(index->versions.at("1").files), R"({"b":"","m":"","z":""})");
}

}  // namespace
}  // namespace bramblebox::drive

namespace bramblebox::drive {
namespace {

// Large indexes are read and written on several threads; the bytes and the
// records must be exactly those of the one-thread path.
TEST(IndexLarge, ParallelPathsMatchTheSequentialForm) {
  // 120 versions of 1000 files each, with keys holding a tab, a quote and a non-ASCII letter so
  // escaping runs on every entry.
  Index index = new_index();
  index.name = "large";
  index.current = "7";
  for (int v = 1; v <= 120; ++v) {
    Version version;
    version.id = std::to_string(v);
    for (int f = 0; f < 1000; ++f)
      version.files.insert_or_assign("dir-" + std::to_string(f % 7) + "/caf\u00e9\t\"" + std::to_string(f),
                                     f % 5 == 0 ? "" : std::string(40, "0123456789abcdef"[(f + v) % 16]));
    version.hash = std::string(40, 'a');
    version.keep = v % 3 == 0;
    if (v % 4 == 0) version.label = "label\n" + std::to_string(v);
    version.author = "me";
    version.timestamp = "2026-12-15T08:00:00+00:00";
    index.versions[version.id] = std::move(version);
  }
  std::string compact = write_index_compact(index);
  // 4u << 20 is 4 MiB; the built compact text must be at least that large.
  ASSERT_GT(compact.size(), 4u << 20);

  // The pretty text without its line breaks, indents and the blank after each
  // colon is the compact text (no string here holds a blank after a quote).
  std::string pretty = write_index_pretty(index);
  std::string flattened;
  // A newline and the spaces after it are dropped, as is one blank after a colon that follows a
  // closing quote; every other byte is copied.
  for (std::size_t i = 0; i < pretty.size(); ++i) {
    if (pretty[i] == '\n') {
      while (i + 1 < pretty.size() && pretty[i + 1] == ' ') ++i;
      continue;
    }
    flattened.push_back(pretty[i]);
    // The check for a quote before the colon keeps colons inside string values, such as 08:00:00
    // in timestamps, untouched.
    if (pretty[i] == ':' && i > 0 && pretty[i - 1] == '"' && i + 1 < pretty.size() && pretty[i + 1] == ' ') ++i;
  }
  // EXPECT_TRUE rather than EXPECT_EQ means a failure does not print both multi-megabyte texts.
  EXPECT_TRUE(flattened == compact);

  auto from_compact = read_index(compact);
  auto from_pretty = read_index(pretty);
  ASSERT_TRUE(from_compact && from_pretty);
  EXPECT_TRUE(*from_compact == index);
  EXPECT_TRUE(*from_pretty == index);

  // Aggregate order is index, path, meta_path, archive_path, index_path.
  Drive drive{index, "/p", "/p/.bramblebox", "/p/.bramblebox/archive", "/p/.bramblebox/index.json"};
  std::string reply = write_drive_compact(drive);
  // The reply must embed the exact compact index text, so both writers agree byte for byte.
  EXPECT_TRUE(reply == "{\"index\":" + compact +
                           R"(,"path":"/p","meta_path":"/p/.bramblebox","archive_path":"/p/.bramblebox/archive",)"
                           R"("index_path":"/p/.bramblebox/index.json"})");

  // A broken version deep inside fails the whole text on the parallel path too.
  std::string broken = pretty;
  // rfind picks the last keep true, deep inside the text; null has the same length as true, which
  // the size check confirms, so only that value changes.
  broken.replace(broken.rfind("\"keep\": true"), 12, "\"keep\": null");
  ASSERT_EQ(broken.size(), pretty.size());
  EXPECT_FALSE(read_index(broken).has_value());
}

}  // namespace
}  // namespace bramblebox::drive
