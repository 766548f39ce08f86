#include "drive/files_map.h"

#include "drive/bulk_memory.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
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

// Maps built on several threads from bulk memory keep their own contents
// through moves, copies and the freeing of their neighbours, also when the
// memory is cut again after everything was freed and for a map larger than a
// slab.
TEST(FilesMap, BulkMemoryMapsStayIntactAcrossThreadsAndReuse) {
  auto build = [](int seed, int entries) {
    FilesMapBuilder builder(bulk_memory());
    for (int i = entries - 1; i >= 0; --i)
      builder.add("t" + std::to_string(seed) + "/" + std::to_string(i), std::string(40, static_cast<char>('a' + (seed + i) % 26)));
    return builder.finish();
  };
  auto intact = [](const FilesMap& files, int seed, int entries) {
    if (files.size() != static_cast<std::size_t>(entries)) return false;
    for (int i = 0; i < entries; ++i) {
      auto found = files.find("t" + std::to_string(seed) + "/" + std::to_string(i));
      if (found == files.end() || found->second != std::string(40, static_cast<char>('a' + (seed + i) % 26))) return false;
    }
    return true;
  };
  for (int round = 0; round < 2; ++round) {
    std::vector<std::vector<FilesMap>> made(4);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([&, t] {
        for (int m = 0; m < 60; ++m) made[t].push_back(build(t * 100 + m, 700));
        // Every other map freed at once, so slabs hold freed and live blocks.
        for (std::size_t m = 0; m < made[t].size(); m += 2) made[t][m] = FilesMap();
      });
    for (auto& thread : threads) thread.join();
    for (int t = 0; t < 4; ++t)
      for (int m = 1; m < 60; m += 2) EXPECT_TRUE(intact(made[t][m], t * 100 + m, 700)) << t << "/" << m;

    FilesMap moved = std::move(made[1][1]);
    FilesMap copied = made[2][3];
    made.clear();
    EXPECT_TRUE(intact(moved, 101, 700));
    EXPECT_TRUE(intact(copied, 203, 700));
    copied.insert_or_assign("t203/0", "changed");
    EXPECT_EQ(copied.at("t203/0"), "changed");
  }
  FilesMap large = build(7, 200000);
  EXPECT_TRUE(intact(large, 7, 200000));
}

}  // namespace
}  // namespace bramblebox::drive
