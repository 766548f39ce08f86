#include "drive/version_id.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace bramblebox::drive {
namespace {

VersionMap stored(const std::vector<std::string>& ids) {
  VersionMap versions;
  for (const auto& id : ids) versions[id].id = id;
  return versions;
}

std::vector<std::string> range_ids(int from, int to) {
  std::vector<std::string> ids;
  for (int i = from; i <= to; ++i) ids.push_back(std::to_string(i));
  return ids;
}

TEST(VersionIdParts, ReadsEachPieceOrZero) {
  struct Case {
    std::string id;
    VersionParts parts;
  } cases[] = {
      {"1", {1}},
      {"2.1.1", {2, 1, 1}},
      {"1..2", {1, 0, 2}},
      {"", {0}},
      {"00", {0}},
      {"007", {7}},
      {"+2.1", {2, 1}},
      {"+", {0}},
      {"++1", {0}},
      {"-1", {0}},
      {" 1", {0}},
      {"2.x", {2, 0}},
      {"18446744073709551615", {18446744073709551615ull}},
      {"18446744073709551616", {0}},
      {"99999999999999999999999", {0}},
      {"2.", {2, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(version_id_parts(c.id), c.parts) << "id " << c.id;
}

TEST(VersionIdParts, JoinWritesPlainDecimals) {
  EXPECT_EQ(join_version_parts({1}), "1");
  EXPECT_EQ(join_version_parts({2, 0, 1}), "2.0.1");
  EXPECT_EQ(join_version_parts({18446744073709551615ull, 1}), "18446744073709551615.1");
  EXPECT_EQ(join_version_parts(version_id_parts("+02..x")), "2.0.0");
}

TEST(VersionIdParts, OrderComparesNumbersNotTexts) {
  EXPECT_LT(version_id_parts("2"), version_id_parts("2.1"));
  EXPECT_LT(version_id_parts("2.1"), version_id_parts("2.1.1"));
  EXPECT_LT(version_id_parts("2.1.1"), version_id_parts("2.2"));
  EXPECT_LT(version_id_parts("2.2"), version_id_parts("10"));
  EXPECT_LT(version_id_parts("9"), version_id_parts("10"));
  EXPECT_EQ(version_id_parts("+3"), version_id_parts("3"));
}

TEST(VersionIdSiblings, WithAndWithoutPrefix) {
  EXPECT_TRUE(is_sibling_version("12"));
  EXPECT_TRUE(is_sibling_version(""));
  EXPECT_FALSE(is_sibling_version("1.2"));

  EXPECT_TRUE(is_sibling_version("2", "2.1"));
  EXPECT_TRUE(is_sibling_version("2", "2.x"));
  EXPECT_TRUE(is_sibling_version("2", "2."));
  EXPECT_FALSE(is_sibling_version("2", "2"));
  EXPECT_FALSE(is_sibling_version("2", "2.1.1"));
  EXPECT_FALSE(is_sibling_version("2", "21.1"));
  EXPECT_FALSE(is_sibling_version("2", "3.1"));
  EXPECT_TRUE(is_sibling_version("2.0", "2.0.5"));
}

TEST(NextVersionId, WorkedExamples) {
  struct Case {
    std::string current;
    std::vector<std::string> ids;
    std::string expected;
  } cases[] = {
      {"0", {}, "1"},
      {"1", {"1"}, "2"},
      {"2", {"1", "2", "3"}, "2.1"},
      {"2.1", {"1", "2", "2.1", "3"}, "2.2"},
      {"2.1", {"1", "2", "2.1", "2.2", "3"}, "2.1.1"},
      {"9", range_ids(1, 10), "9.1"},
      {"3", {"1", "2", "3", "3.1"}, "4"},
      {"5", {"1", "2"}, "6"},
      {"+2", {"1", "2"}, "3"},
      // "0" gives "1" whatever is stored; "00" and "" are [0] like any id.
      {"0", {"5", "7"}, "1"},
      {"00", {"1"}, "0.1"},
      {"00", {}, "1"},
      {"", {"1"}, "0.1"},
      {"", {}, "1"},
      // A key with a piece that is no number is a sibling compared as [2, 0].
      {"2.1", {"2.x"}, "2.2"},
      {"2.0", {"2.x", "2.5"}, "2.0.1"},
      // 2..1 is [2, 0, 1]: its siblings begin with "2.0.".
      {"2..1", {"2.0.3"}, "2.0.1.1"},
      {"2..1", {"2..3"}, "2.0.2"},
      // Children never make the current version branch.
      {"2", {"1", "2", "2.1", "2.1.1"}, "3"},
      // Siblings of +2.1 begin with "2.".
      {"+2.1", {"2.2"}, "2.1.1"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(next_version_id(c.current, stored(c.ids)), c.expected) << "current '" << c.current << "'";
}

TEST(NextVersionId, StoredIdIsNeverReused) {
  // Switched back to 2 after 2.1 was branched off: the branch rule gives 2.1
  // again, which is taken, so the next free number is used.
  EXPECT_EQ(next_version_id("2", stored({"1", "2", "2.1", "3"})), "2.2");
  EXPECT_EQ(next_version_id("2", stored({"1", "2", "2.1", "2.2", "2.3", "3"})), "2.4");
  // "0" with a stored "1" (an index whose current was never set) skips it.
  EXPECT_EQ(next_version_id("0", stored({"1", "2"})), "3");
}

TEST(NextVersionId, LargestLastNumberBranchesInsteadOfWrapping) {
  const std::string max = "18446744073709551615";
  EXPECT_EQ(next_version_id(max, stored({max})), max + ".1");
  EXPECT_EQ(next_version_id("3." + max, stored({"3." + max})), "3." + max + ".1");
  EXPECT_EQ(next_version_id(max, stored({max, max + ".1"})), max + ".2");
  // The largest number is an ordinary greater sibling.
  EXPECT_EQ(next_version_id("18446744073709551614", stored({max})), "18446744073709551614.1");
}

}  // namespace
}  // namespace bramblebox::drive
