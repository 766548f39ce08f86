/*
 * Checks that a CommandCall and its copies deliver at most one answer to its callback, whether the
 * competing answers come in sequence or race from several threads.
 */
#include "lib/call.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "answers.h"

namespace bramblebox::lib {
namespace {

using testing::AnswerBox;

TEST(CommandCall, OnlyTheFirstAnswerCounts) {
  auto box = AnswerBox::make();
  CommandCall call = box->call("get_drive", "{}");
  CommandCall copy = call;
  // reject_text turns its text into a JSON string, as the expected escaped quotes show. The later
  // resolve and reject, on either copy, are dropped.
  copy.reject_text("a \"quoted\" failure");
  call.resolve("true");
  copy.reject("null");
  EXPECT_EQ(box->count(), 1);
  EXPECT_EQ(box->now(), (testing::Answer{false, R"("a \"quoted\" failure")"}));
}

TEST(CommandCall, ConcurrentAnswersDeliverExactlyOne) {
  // Repeating the race 50 times makes a double delivery more likely to show.
  for (int round = 0; round < 50; ++round) {
    auto box = AnswerBox::make();
    CommandCall call = box->call("x", "{}");
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) threads.emplace_back([call, i] { call.resolve(std::to_string(i)); });
    for (auto& thread : threads) thread.join();
    ASSERT_EQ(box->count(), 1);
  }
}

}  // namespace
}  // namespace bramblebox::lib
