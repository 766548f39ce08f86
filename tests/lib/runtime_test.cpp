/*
 * Tests the worker pool: the choose_worker_count rule that turns the BRAMBLEBOX_WORKER_THREADS
 * setting and the processor count into a thread count, that the Runtime singleton uses that rule,
 * and that every worker can run a task at the same time. The override test runs in a child
 * process, so the setting is in place before the singleton is first built.
 */
#include "lib/runtime.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

namespace bramblebox::lib {
namespace {

TEST(Runtime, WorkerCountRule) {
  struct Case {
    const char* setting;
    unsigned processors;
    std::size_t expected;
  };
  // A setting counts only if it is a plain positive decimal, and then it wins even above the
  // processor count (64 on 2). Unset, zero, negative, empty, or with extra characters, the
  // processor count is used, and a processor count of 0 becomes 1.
  const Case cases[] = {
      {nullptr, 8, 8}, {nullptr, 0, 1}, {"3", 8, 3},   {"1", 0, 1},    {"64", 2, 64},  {"0", 8, 8},
      {"-2", 8, 8},    {"", 8, 8},      {"3x", 8, 8}, {" 3", 8, 8},   {"abc", 0, 1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(choose_worker_count(c.setting, c.processors), c.expected) << (c.setting ? c.setting : "(unset)");
}

TEST(Runtime, UsesTheConfiguredWorkerCount) {
  EXPECT_EQ(Runtime::instance().worker_count(),
            choose_worker_count(std::getenv("BRAMBLEBOX_WORKER_THREADS"), std::thread::hardware_concurrency()));
}

/// Runs `count` tasks that each wait until all of them have started; true when
/// they all ran at the same time.
bool tasks_run_at_once(std::size_t count) {
  struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t started = 0;
  };
  // The gate is shared by pointer so tasks still waiting after this function returns on a timeout
  // keep it alive.
  auto gate = std::make_shared<Gate>();
  for (std::size_t i = 0; i < count; ++i) {
    Runtime::instance().spawn([gate, count] {
      std::unique_lock lock(gate->mutex);
      ++gate->started;
      gate->changed.notify_all();
      // Each task holds its worker until all count tasks have started. With fewer workers than
      // tasks, the count is never reached, and the wait below gives up after 30 s and returns
      // false.
      gate->changed.wait_for(lock, std::chrono::seconds(30), [&] { return gate->started >= count; });
    });
  }
  std::unique_lock lock(gate->mutex);
  return gate->changed.wait_for(lock, std::chrono::seconds(30), [&] { return gate->started >= count; });
}

// Exactly worker_count blocking tasks must all be running together, so each worker thread must
// take one.
TEST(Runtime, AllWorkersRunTasksAtOnce) { EXPECT_TRUE(tasks_run_at_once(Runtime::instance().worker_count())); }

TEST(RuntimeDeathTest, EnvironmentSettingOverridesTheCount) {
  // The threadsafe style runs the death test in a freshly started copy of the test program, so the
  // singleton there is created only after setenv.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // In a fresh process, so the runtime is created with the setting in place.
  EXPECT_EXIT(
      {
        setenv("BRAMBLEBOX_WORKER_THREADS", "3", 1);
        bool ok = Runtime::instance().worker_count() == 3 && tasks_run_at_once(3);
        std::_Exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace bramblebox::lib
