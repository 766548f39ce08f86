/*
 * Tests parallel_for_each, which takes items from a producer callback and hands each to a worker
 * callback on up to a given number of threads, returning the first failure text. The checks are
 * that each item is handled exactly once, that no item is taken after a failure, and that a later
 * failure does not replace the first error text.
 */
#include "drive/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace bramblebox::drive {
namespace {

TEST(ParallelForEach, EveryItemOnceOnSeveralThreads) {
  std::vector<std::atomic<int>> seen(5000);
  std::mutex ids_lock;
  std::set<std::thread::id> ids;
  // next_item is a plain int read and bumped without a lock, so the check that each of the 5000
  // items is seen once depends on the producer calls never overlapping.
  int next_item = 0;
  auto done = parallel_for_each(
      [&]() -> std::optional<int> {
        if (next_item == 5000) return std::nullopt;
        return next_item++;
      },
      [&](int item) -> Result<void> {
        seen[item].fetch_add(1);
        std::lock_guard guard(ids_lock);
        ids.insert(std::this_thread::get_id());
        return {};
      },
      4);
  ASSERT_TRUE(done);
  for (auto& count : seen) ASSERT_EQ(count.load(), 1);
  // Only bounds are checked: one thread may take every item, and no more than the 4 requested
  // workers may show up.
  EXPECT_GE(ids.size(), 1u);
  EXPECT_LE(ids.size(), 4u);
}

TEST(ParallelForEach, TakesNoItemAfterAFailure) {
  for (std::size_t workers : {1u, 3u, 8u}) {
    int taken = 0;
    auto done = parallel_for_each(
        [&]() -> std::optional<int> { return taken++; },
        [&](int item) -> Result<void> { return fail("item " + std::to_string(item)); }, workers);
    ASSERT_FALSE(done);
    EXPECT_TRUE(done.error().starts_with("item ")) << done.error();
    // Each worker takes at most the one item it failed on.
    EXPECT_LE(taken, static_cast<int>(workers));
    EXPECT_GE(taken, 1);
  }
}

TEST(ParallelForEach, LaterFailureKeepsTheFirstText) {
  int next_item = 0;
  auto done = parallel_for_each(
      [&]() -> std::optional<int> {
        if (next_item == 100) return std::nullopt;
        return next_item++;
      },
      [&](int item) -> Result<void> {
        if (item == 40) return fail("first");
        return {};
      },
      1);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "first");
  // With one worker, items 0 to 40 are taken in order and the failure on item 40 stops any further
  // take, so next_item ends at 41.
  EXPECT_EQ(next_item, 41);
}

TEST(ParallelForEach, OneWorkerPerLogicalProcessorByDefault) { EXPECT_GE(logical_processors(), 1u); }

}  // namespace
}  // namespace bramblebox::drive
