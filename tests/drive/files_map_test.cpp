#include "drive/files_map.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace bramblebox::drive {
namespace {

using Model = std::map<std::string, std::string>;

Model as_model(const FilesMap& files) {
  Model out;
  std::string previous;
  bool first = true;
  for (const auto& [key, value] : files) {
    // Strictly increasing keys: sorted and free of duplicates.
    EXPECT_TRUE(first || previous < key) << "after " << previous << ": " << key;
    previous = key;
    first = false;
    out.emplace(key, value);
  }
  return out;
}

TEST(FilesMap, BuilderSortsByBytesAndKeepsTheLastOfEachKey) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> added;
    Model expected;
  };
  const std::vector<Case> cases = {
      {"empty", {}, {}},
      {"in order", {{"a", "1"}, {"b", "2"}}, {{"a", "1"}, {"b", "2"}}},
      {"reversed", {{"c", "3"}, {"b", "2"}, {"a", "1"}}, {{"a", "1"}, {"b", "2"}, {"c", "3"}}},
      {"twice in order", {{"a", "1"}, {"a", "2"}}, {{"a", "2"}}},
      {"three times apart", {{"b", "1"}, {"a", ""}, {"b", "2"}, {"c", ""}, {"b", "3"}},
       {{"a", ""}, {"b", "3"}, {"c", ""}}},
      // Bytes above 0x7F sort after ASCII, as unsigned bytes do.
      {"high bytes", {{"caf\xC3\xA9", "e"}, {"cafe", "a"}, {"caf~", "t"}},
       {{"cafe", "a"}, {"caf~", "t"}, {"caf\xC3\xA9", "e"}}},
      {"prefixes", {{"a/b", "2"}, {"a", ""}, {"a.b", "1"}}, {{"a", ""}, {"a.b", "1"}, {"a/b", "2"}}},
  };
  for (const Case& c : cases) {
    FilesMapBuilder builder;
    for (const auto& [key, value] : c.added) builder.add(key, value);
    FilesMap files = builder.finish();
    EXPECT_EQ(as_model(files), c.expected) << c.name;
    EXPECT_EQ(files.size(), c.expected.size()) << c.name;
    EXPECT_EQ(builder.size(), 0u) << c.name;
  }
}

// Every change made to a FilesMap and to std::map in the same order must
// leave the two with the same pairs.
TEST(FilesMap, ChangesInAnyOrderMatchAnOrderedMap) {
  std::mt19937 random(7);
  FilesMap files;
  Model model;
  for (int step = 0; step < 4000; ++step) {
    std::string key = "k" + std::to_string(random() % 300);
    std::string value = std::to_string(random() % 5);
    switch (random() % 4) {
      case 0:
      case 1:
        files.insert_or_assign(key, value);
        model.insert_or_assign(key, value);
        break;
      case 2:
        EXPECT_EQ(files.insert(key, value), model.emplace(key, value).second);
        break;
      default:
        EXPECT_EQ(files.erase(key), model.erase(key));
    }
    auto found = files.find(key);
    auto expected = model.find(key);
    ASSERT_EQ(found != files.end(), expected != model.end());
    if (found != files.end()) {
      EXPECT_EQ(found->second, expected->second);
    }
  }
  EXPECT_EQ(as_model(files), model);

  // Equal pairs make equal maps, whatever texts the buffers still hold.
  FilesMapBuilder rebuilt;
  for (const auto& [key, value] : model) rebuilt.add(key, value);
  EXPECT_EQ(rebuilt.finish(), files);
}

TEST(FilesMap, LookupsAndSelfCopies) {
  FilesMap files{{"b", "2"}, {"a", "1"}, {"b", "3"}};
  EXPECT_EQ(files.size(), 2u);
  EXPECT_EQ(files.at("b"), "3");
  EXPECT_TRUE(files.contains("a"));
  EXPECT_FALSE(files.contains("c"));
  EXPECT_THROW(static_cast<void>(files.at("c")), std::out_of_range);
  EXPECT_NE(files, (FilesMap{{"a", "1"}, {"b", "2"}}));

  // Texts that view the map's own buffer survive its growth.
  for (int i = 0; i < 50; ++i) files.insert_or_assign("ax" + std::to_string(i), files.at("b"));
  files.insert_or_assign("a", files.begin()->first);
  files.insert_or_assign((--files.end())->first, files.at("b"));
  EXPECT_EQ(files.at("a"), "a");
  EXPECT_EQ(files.at("b"), "3");
  EXPECT_EQ(files.at("ax49"), "3");
  EXPECT_EQ(files.size(), 52u);

  FilesMap copy = files;
  files.clear();
  EXPECT_TRUE(files.empty());
  EXPECT_EQ(copy.at("ax7"), "3");
}

}  // namespace
}  // namespace bramblebox::drive
