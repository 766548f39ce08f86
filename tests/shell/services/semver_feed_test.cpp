/*
 * Tests semantic version parsing and precedence, and the update feed reader. read_update_feed
 * parses a JSON feed, compares its version with the running one and gives an error, no update, or
 * an UpdateInfo. update_date_text turns RFC 3339 dates into the page's UTC form, and
 * update_record_json renders the result for the page.
 */
#include <gtest/gtest.h>
#include <simdjson.h>

#include "shell/services/semver.h"
#include "shell/services/update_feed.h"

namespace bramblebox::shell {
namespace {

TEST(SemVer, PrecedenceFollowsTheRules) {
  // Each entry ranks below the next.
  std::vector<std::string> ordered = {"0.6.9",           "0.7.0-alpha",    "0.7.0-alpha.1", "0.7.0-alpha.beta",
                                      "0.7.0-beta",      "0.7.0-beta.2",   "0.7.0-beta.11", "0.7.0-rc.1",
                                      "0.7.0",           "0.7.1",          "0.9.0",         "0.10.0",
                                      "1.0.0",           "10.0.0"};
  // Every pair is compared, so sign, symmetry and equality only on the diagonal are all checked.
  // The list shows numeric identifiers compared as numbers (beta.2 < beta.11, 0.9.0 < 0.10.0),
  // numeric below alphanumeric identifiers, a shorter prerelease below a longer one, and any
  // prerelease below its release.
  for (size_t i = 0; i < ordered.size(); ++i) {
    for (size_t j = 0; j < ordered.size(); ++j) {
      auto a = parse_semver(ordered[i]), b = parse_semver(ordered[j]);
      ASSERT_TRUE(a && b) << ordered[i] << " " << ordered[j];
      int c = compare_semver(*a, *b);
      EXPECT_EQ(c < 0, i < j) << ordered[i] << " vs " << ordered[j];
      EXPECT_EQ(c == 0, i == j) << ordered[i] << " vs " << ordered[j];
    }
  }
  // Build metadata takes no part in precedence, and a leading v is accepted; to_string drops the v
  // but keeps prerelease and build.
  EXPECT_EQ(compare_semver(*parse_semver("0.7.0+build.1"), *parse_semver("0.7.0+other")), 0);
  EXPECT_EQ(compare_semver(*parse_semver("v0.8.0"), *parse_semver("0.8.0")), 0);
  EXPECT_EQ(to_string(*parse_semver("v1.2.3-rc.1+b5")), "1.2.3-rc.1+b5");
}

TEST(SemVer, MalformedVersionsAreRefused) {
  // Refused: too few or too many parts, leading zeros in numbers and in numeric prerelease
  // identifiers, empty identifiers or metadata, characters outside the allowed set, a trailing
  // space, and a number too large for its part.
  for (const char* text : {"", "1", "1.0", "1.0.0.0", "01.0.0", "1.00.0", "1.0.0-", "1.0.0-01", "1.0.0-a..b",
                           "1.0.0+", "1.0.0-a$", "a.b.c", "-1.0.0", "1.0.0 ", "99999999999999999999.0.0"})
    EXPECT_FALSE(parse_semver(text).has_value()) << text;
}

TEST(UpdateFeed, DateTakesThePagesForm) {
  struct Case {
    const char* rfc3339;
    const char* shown;
  };
  for (Case c : {
           // The result is UTC with the offset removed: 10:30 at +01:00 gives 09:30, 23:30 at
           // -01:00 on Dec 31 rolls to 00:30 on Jan 1, and 00:10 at +00:30 on Mar 1 2025 falls
           // back to Feb 28. Fractions keep their digits, shown as .0 when absent, and a lowercase
           // t and z are accepted.
           Case{"2025-01-17T09:30:00Z", "2025-01-17 09:30:00.0 +00:00:00"},
           Case{"2025-01-17t09:30:00z", "2025-01-17 09:30:00.0 +00:00:00"},
           Case{"2025-01-17T10:30:00.500+01:00", "2025-01-17 09:30:00.5 +00:00:00"},
           Case{"2024-12-31T23:30:00.123456789-01:00", "2025-01-01 00:30:00.123456789 +00:00:00"},
           Case{"2024-02-29T00:00:00.000001+00:00", "2024-02-29 00:00:00.000001 +00:00:00"},
           Case{"2025-03-01T00:10:00+00:30", "2025-02-28 23:40:00.0 +00:00:00"},
       })
    EXPECT_EQ(update_date_text(c.rfc3339).value_or("none"), c.shown) << c.rfc3339;
  // Refused: date only, Feb 29 in a non-leap year, hour 24, no offset, an empty fraction, an
  // offset without a colon, and other formats.
  for (const char* bad : {"", "2025-01-17", "2025-02-29T00:00:00Z", "2025-01-17T24:00:00Z", "2025-01-17T09:30:00",
                          "2025-01-17T09:30:00.Z", "2025-01-17T09:30:00+0100", "17/01/2025 09:30"})
    EXPECT_FALSE(update_date_text(bad).has_value()) << bad;
}

std::string feed(const std::string& version, const std::string& extra = "") {
  // The download is listed under update_platform(), so it always matches the platform the reader
  // looks up; extra members go just before platforms.
  return R"({"version":")" + version + R"(","notes":"Faster \"snapshots\"","pub_date":"2025-01-17T09:30:00Z",)" +
         extra + R"("platforms":{")" + std::string(update_platform()) +
         R"(":{"url":"https://example.invalid/new","signature":"c2ln"}}})";
}

TEST(UpdateFeed, NewerVersionIsAnUpdate) {
  // The outer result fails only for a broken feed; the inner optional is empty when there is no
  // update.
  auto found = read_update_feed(feed("0.8.0"), "0.7.0");
  ASSERT_TRUE(found.has_value()) << found.error();
  ASSERT_TRUE(found->has_value());
  const UpdateInfo& u = **found;
  EXPECT_EQ(u.version, "0.8.0");
  EXPECT_EQ(u.date, "2025-01-17 09:30:00.0 +00:00:00");
  EXPECT_EQ(u.body, "Faster \"snapshots\"");
  EXPECT_EQ(u.url, "https://example.invalid/new");
  EXPECT_EQ(u.signature, "c2ln");

  simdjson::dom::parser parser;
  simdjson::dom::element record = parser.parse(update_record_json(*found, "0.7.0"));
  EXPECT_EQ(std::string_view(record["version"]), "0.8.0");
  EXPECT_EQ(std::string_view(record["date"]), "2025-01-17 09:30:00.0 +00:00:00");
  EXPECT_EQ(std::string_view(record["body"]), "Faster \"snapshots\"");
  EXPECT_EQ(std::string_view(record["current_version"]), "0.7.0");
  // No update is rendered as the JSON null.
  EXPECT_EQ(update_record_json(std::nullopt, "0.7.0"), "null");

  // A prerelease of a newer version still counts as an update.
  auto beta = read_update_feed(feed("0.8.0-beta.1"), "0.7.0");
  ASSERT_TRUE(beta.has_value() && beta->has_value());
}

TEST(UpdateFeed, SameOlderOrPreReleaseOfTheRunningVersionIsNone) {
  // A prerelease of the running version ranks below it, and build metadata is ignored, so none of
  // these is newer.
  for (const char* version : {"0.7.0", "0.6.5", "0.7.0-rc.2", "v0.7.0+rebuilt"}) {
    auto found = read_update_feed(feed(version), "0.7.0");
    ASSERT_TRUE(found.has_value()) << found.error();
    EXPECT_FALSE(found->has_value()) << version;
  }
  // Nothing but the version is needed when there is no update.
  auto bare = read_update_feed(R"({"version":"0.1.0"})", "0.7.0");
  ASSERT_TRUE(bare.has_value());
  EXPECT_FALSE(bare->has_value());
}

TEST(UpdateFeed, UnreadableDateLeavesTheDateOut) {
  auto found = read_update_feed(
      R"({"version":"1.0.0","pub_date":"soon","platforms":{")" + std::string(update_platform()) +
          R"(":{"url":"https://x.invalid/a","signature":"c2ln"}}})",
      "0.7.0");
  ASSERT_TRUE(found.has_value() && found->has_value());
  // An unreadable date is left out and rendered as null, and missing notes give an empty body.
  EXPECT_FALSE((*found)->date.has_value());
  EXPECT_EQ((*found)->body, "");
  EXPECT_NE(update_record_json(*found, "0.7.0").find("\"date\":null"), std::string::npos);
}

TEST(UpdateFeed, BrokenFeedsFailWithTheirFault) {
  std::string p = update_platform().data();
  struct Case {
    std::string json, fault;
  };
  for (const Case& c : {
           // Each fault follows the common prefix. The last case fails on its notes while its
           // platforms are empty, so notes are checked before the platform download.
           Case{"not json", "it is not JSON"},
           Case{"[1]", "it is not an object"},
           Case{R"({"version":1})", "no version text"},
           Case{R"({"version":"one"})", "the version is no semantic version"},
           Case{R"({"version":"1.0.0"})", "no download for " + p},
           Case{R"({"version":"1.0.0","platforms":{"other-os":{"url":"https://a","signature":"s"}}})",
                "no download for " + p},
           Case{R"({"version":"1.0.0","platforms":{")" + p + R"(":{"url":"http://plain/a","signature":"s"}}})",
                "the download address is not https"},
           Case{R"({"version":"1.0.0","platforms":{")" + p + R"(":{"url":"https://a"}}})",
                "no signature for the download"},
           Case{R"({"version":"1.0.0","notes":5,"platforms":{}})", "notes is not a text"},
       }) {
    auto found = read_update_feed(c.json, "0.7.0");
    ASSERT_FALSE(found.has_value()) << c.json;
    EXPECT_EQ(found.error(), "The update feed is not valid: " + c.fault) << c.json;
  }
}

}  // namespace
}  // namespace bramblebox::shell
