/*
 * Tests DirectoryWalk, a pull-style walker whose next() yields either an entry or an error message
 * until it returns nothing, on trees built in temporary folders. The helpers build a WalkOptions,
 * drain a walk while recording the peak of open directory handles, and key entries by path
 * relative to the root so tests can compare whole maps. The cases cover a folder coming before its
 * contents, depth counting, the minimum depth, a trailing slash on the root, links, skipping, the
 * handle limit, and errors that leave the rest of the walk going.
 */
#include "drive/walk.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tree.h"
#include "unprivileged.h"

namespace bramblebox::drive {
namespace {

using testing::TempDir;
using testing::Tree;
using testing::build_tree;

// Options for one test: min_depth 1 leaves the root out, max_open caps how many directory handles
// may be open at once, and skip is a predicate on full paths that most tests leave empty.
WalkOptions depth(std::size_t min_depth, std::size_t max_open = 10,
                  std::function<bool(std::string_view)> skip = {}) {
  WalkOptions options;
  options.min_depth = min_depth;
  options.max_open = max_open;
  options.skip = std::move(skip);
  return options;
}

// Everything one walk produced, with most_open the highest open_handles() seen after any call to
// next().
struct Walked {
  std::vector<WalkEntry> entries;
  std::vector<std::string> errors;
  std::size_t most_open = 0;
};

Walked walk_all(const std::string& root, WalkOptions options) {
  Walked out;
  DirectoryWalk walk(root, std::move(options));
  // The loop ends only when next() returns nothing; an error item is recorded and the walk
  // continues.
  while (auto item = walk.next()) {
    out.most_open = std::max(out.most_open, walk.open_handles());
    if (*item)
      out.entries.push_back(**item);
    else
      out.errors.push_back(item->error());
  }
  // Once the walk is drained, every handle it opened must be closed.
  EXPECT_EQ(walk.open_handles(), 0u);
  return out;
}

std::map<std::string, EntryType> by_relative(const Walked& walked, const std::string& root) {
  std::map<std::string, EntryType> out;
  for (const auto& entry : walked.entries) {
    // Strips the root and the slash after it: for root /t/x, entry /t/x/a becomes "a"; the root
    // entry itself becomes "".
    std::string relative = entry.path.size() > root.size() ? entry.path.substr(root.size() + 1) : "";
    // A failed emplace means the walk listed the same path twice.
    EXPECT_TRUE(out.emplace(relative, entry.type).second) << "listed twice: " << relative;
  }
  return out;
}

TEST(DirectoryWalk, ListsEveryEntryOnceFolderBeforeContents) {
  TempDir dir;
  // Entries ending in a slash, including the empty folder, are expected back as folders.
  build_tree(dir.path(), {{"a.txt", "1"}, {"docs/", ""}, {"docs/b.txt", "2"}, {"docs/deep/c", "3"}, {"empty/", ""}});
  Walked walked = walk_all(dir.path(), depth(1));
  EXPECT_TRUE(walked.errors.empty());
  auto listed = by_relative(walked, dir.path());
  std::map<std::string, EntryType> expected = {{"a.txt", EntryType::File},       {"docs", EntryType::Folder},
                                               {"docs/b.txt", EntryType::File},  {"docs/deep", EntryType::Folder},
                                               {"docs/deep/c", EntryType::File}, {"empty", EntryType::Folder}};
  EXPECT_EQ(listed, expected);
  std::map<std::string, std::size_t> position;
  for (std::size_t i = 0; i < walked.entries.size(); ++i) position[walked.entries[i].path] = i;
  // A folder's position must come before that of anything inside it.
  EXPECT_LT(position[dir / "docs"], position[dir / "docs/b.txt"]);
  EXPECT_LT(position[dir / "docs/deep"], position[dir / "docs/deep/c"]);
  // Depth equals the number of slashes after the root prefix: /docs/deep/c has three, so depth 3.
  for (const auto& entry : walked.entries)
    EXPECT_EQ(entry.depth, static_cast<std::size_t>(std::count(entry.path.begin() + dir.path().size(),
                                                               entry.path.end(), '/')));
}

TEST(DirectoryWalk, MinimumDepthZeroGivesTheRoot) {
  TempDir dir;
  build_tree(dir.path(), {{"a", "1"}});
  // Minimum depth 0 gives the root plus a, two entries, with the root first.
  Walked walked = walk_all(dir.path(), depth(0));
  ASSERT_EQ(walked.entries.size(), 2u);
  EXPECT_EQ(walked.entries[0].path, dir.path());
  EXPECT_EQ(walked.entries[0].type, EntryType::Folder);
  EXPECT_EQ(walked.entries[0].depth, 0u);

  // A root that is a file is an entry at depth 0 and has nothing below it.
  EXPECT_EQ(walk_all(dir / "a", depth(0)).entries.size(), 1u);
  // With a file root and minimum depth 1 there is nothing to list.
  EXPECT_TRUE(walk_all(dir / "a", depth(1)).entries.empty());
}

TEST(DirectoryWalk, RootWithTrailingSlashJoinsOneSlash) {
  TempDir dir;
  build_tree(dir.path(), {{"sub/x", "1"}});
  // With root "<dir>/", paths must be dir/sub and not dir//sub.
  Walked walked = walk_all(dir.path() + "/", depth(1));
  std::set<std::string> paths;
  for (const auto& entry : walked.entries) paths.insert(entry.path);
  EXPECT_EQ(paths, (std::set<std::string>{dir / "sub", dir / "sub/x"}));
}

TEST(DirectoryWalk, LinksBelowTheRootAreNotFollowedButTheRootIs) {
  TempDir dir;
  // Entries whose content starts with -> are symbolic links; drive_link points at the drive
  // folder.
  build_tree(dir.path(), {{"real/inside", "1"},
                          {"drive/file", "2"},
                          {"drive/to_folder", "->../real"},
                          {"drive/to_file", "->file"},
                          {"drive/dangling", "->missing"},
                          {"drive_link", "->drive"}});
  // The walk goes through the root link but reports each link below it as a Link, whether it
  // points to a folder, a file or nothing, and never lists real/inside.
  auto listed = by_relative(walk_all(dir / "drive_link", depth(1)), dir / "drive_link");
  std::map<std::string, EntryType> expected = {{"file", EntryType::File},
                                               {"to_folder", EntryType::Link},
                                               {"to_file", EntryType::Link},
                                               {"dangling", EntryType::Link}};
  EXPECT_EQ(listed, expected);
}

TEST(DirectoryWalk, SkipDropsTheEntryAndItsSubtree) {
  TempDir dir;
  build_tree(dir.path(), {{"keep/a", "1"}, {"drop/b", "2"}, {"drop/c/d", "3"}, {"x.drop", "4"}});
  std::vector<std::string> asked;
  // The predicate records every path it is asked about and drops anything ending in "drop", which
  // catches both the folder drop and the file x.drop.
  Walked walked = walk_all(dir.path(), depth(1, 10, [&](std::string_view path) {
                                          asked.emplace_back(path);
                                          return path.ends_with("drop");
                                        }));
  auto listed = by_relative(walked, dir.path());
  EXPECT_EQ(listed, (std::map<std::string, EntryType>{{"keep", EntryType::Folder}, {"keep/a", EntryType::File}}));
  // Nothing below the dropped folder was even listed.
  for (const auto& path : asked) EXPECT_FALSE(path.starts_with(dir / "drop/")) << path;
  // The root is not asked when it is no entry.
  EXPECT_EQ(std::count(asked.begin(), asked.end(), dir.path()), 0);
}

TEST(DirectoryWalk, KeepsAtMostTheGivenNumberOfHandlesOpen) {
  // A chain 25 folders deep with files beside every folder forces the walk to
  // read the rest of its oldest folders into memory.
  TempDir dir;
  Tree tree;
  std::string prefix;
  std::set<std::string> expected;
  // Each level adds five files beside the next folder and five inside it, so 25 levels give 25
  // folders and 250 files, all held as relative paths.
  for (int level = 0; level < 25; ++level) {
    for (int i = 0; i < 5; ++i) {
      tree.push_back({prefix + "f" + std::to_string(i), "x"});
      expected.insert(prefix + "f" + std::to_string(i));
    }
    prefix += "d" + std::to_string(level) + "/";
    // The folder's own path, without its trailing slash.
    expected.insert(prefix.substr(0, prefix.size() - 1));
    for (int i = 0; i < 5; ++i) {
      tree.push_back({prefix + "g" + std::to_string(i), "y"});
      expected.insert(prefix + "g" + std::to_string(i));
    }
  }
  build_tree(dir.path(), tree);
  // Even a limit of 1 must still list every entry exactly once.
  for (std::size_t limit : {1u, 3u, 10u}) {
    Walked walked = walk_all(dir.path(), depth(1, limit));
    EXPECT_TRUE(walked.errors.empty());
    EXPECT_LE(walked.most_open, limit);
    std::set<std::string> listed;
    for (const auto& [relative, type] : by_relative(walked, dir.path())) listed.insert(relative);
    EXPECT_EQ(listed, expected) << "limit " << limit;
  }
  // With the default cap of 10 and a chain 25 deep, the peak reaches the cap exactly.
  EXPECT_EQ(walk_all(dir.path(), depth(1)).most_open, 10u);
}

TEST(DirectoryWalk, MissingRootIsAnError) {
  TempDir dir;
  Walked walked = walk_all(dir / "gone", depth(1));
  EXPECT_TRUE(walked.entries.empty());
  ASSERT_EQ(walked.errors.size(), 1u);
  // The message quotes the path, then gives the errno text and number.
  EXPECT_EQ(walked.errors[0], "\"" + dir / "gone" + "\": No such file or directory (os error 2)");
}

TEST(DirectoryWalk, UnlistableFolderIsAnErrorAndTheWalkGoesOn) {
  TempDir dir;
  // The third field gives locked no permissions, so it can be listed as an entry but not opened.
  build_tree(dir.path(), {{"locked/", "", 0}, {"open/a", "1"}});
  ::chmod(dir.path().c_str(), 0755);
  // Root ignores permissions, so the walk runs as another user in a child; results come back as
  // text because assertions belong in the parent.
  auto out = testing::run_unprivileged([&] {
    Walked walked = walk_all(dir.path(), depth(1));
    std::string text;
    for (const auto& entry : walked.entries) text += "entry " + entry.path.substr(dir.path().size()) + "\n";
    for (const auto& error : walked.errors) text += "error " + error + "\n";
    return text;
  });
  ASSERT_TRUE(out);
  // The folder's own entry comes first, then the error of listing it.
  EXPECT_NE(out->find("entry /locked\n"), std::string::npos) << *out;
  EXPECT_NE(out->find("entry /open/a\n"), std::string::npos) << *out;
  // Listing locked fails with errno 13, yet open/a is still found, so the walk carried on past the
  // error.
  EXPECT_NE(out->find("error \"" + dir / "locked" + "\": Permission denied (os error 13)\n"), std::string::npos)
      << *out;
}

}  // namespace
}  // namespace bramblebox::drive
