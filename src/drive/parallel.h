#pragma once
#include <atomic>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "drive/result.h"

/// The data-parallel pool of the drive layer: one worker per logical processor
/// running a for-each over the items of a sequential source.
namespace bramblebox::drive {

/// Logical processors this process may run on (its CPU affinity), at least 1.
std::size_t logical_processors();

/// Runs `work(item)` for every item that `next()` yields, on `workers` threads
/// at once; blocks until all of them are done (the calling thread is one of
/// them). `next()` is called by one worker at a time, under a lock held only
/// for that call, and gives nullopt when the source is exhausted. Once any
/// `work` has failed, no worker takes a further item; items already started
/// are finished. Returns the first failure recorded (with several failing at
/// about the same time, which one is unspecified), or success.
template <class Next, class Work>
Result<void> parallel_for_each(Next&& next, Work&& work, std::size_t workers = logical_processors()) {
  std::mutex source_lock;
  std::mutex failure_lock;
  std::atomic<bool> failed{false};
  std::optional<std::string> failure;

  auto run = [&] {
    while (!failed.load(std::memory_order_acquire)) {
      decltype(next()) item;
      {
        std::lock_guard guard(source_lock);
        if (failed.load(std::memory_order_acquire)) return;
        item = next();
      }
      if (!item) return;
      Result<void> done = work(*item);
      if (!done) {
        std::lock_guard guard(failure_lock);
        if (!failure) failure = std::move(done.error());
        failed.store(true, std::memory_order_release);
      }
    }
  };

  std::vector<std::thread> threads;
  if (workers > 1) threads.reserve(workers - 1);
  for (std::size_t i = 1; i < workers; ++i) {
    try {
      threads.emplace_back(run);
    } catch (const std::system_error&) {
      break;  // fewer threads than asked for still finish the work
    }
  }
  run();
  for (auto& thread : threads) thread.join();
  if (failure) return fail(std::move(*failure));
  return {};
}

/// parallel_for_each over the numbers 0 to count - 1, in that order of taking.
template <class Work>
Result<void> parallel_for_index(std::size_t count, Work&& work, std::size_t workers = logical_processors()) {
  std::size_t taken = 0;
  auto next = [&]() -> std::optional<std::size_t> {
    if (taken == count) return std::nullopt;
    return taken++;
  };
  return parallel_for_each(next, std::forward<Work>(work), workers);
}

}  // namespace bramblebox::drive
