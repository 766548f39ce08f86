/*
 * Runs queued tasks on a fixed pool of detached worker threads that share one FIFO queue under a
 * mutex. spawn appends a task and wakes one worker. Each worker waits on the condition variable
 * until the queue is non-empty, takes the front task and runs it outside the lock.
 * choose_worker_count fixes the pool size once, in the constructor.
 */
#include "lib/runtime.h"

#include <charconv>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

namespace bramblebox::lib {

struct Runtime::State {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> queue;
  std::size_t workers = 0;
};

std::size_t choose_worker_count(const char* setting, unsigned processors) {
  if (setting != nullptr) {
    std::size_t count = 0;
    const char* end = setting + std::strlen(setting);
    auto [rest, error] = std::from_chars(setting, end, count);
    // For example, "4" gives 4, while "4x" (characters left over), "" (nothing parsed), "0" (below
    // 1), "-1" and values too large for size_t all fall back to the processor count.
    if (error == std::errc() && rest == end && rest != setting && count >= 1) return count;
  }
  return processors == 0 ? 1 : processors;
}

Runtime& Runtime::instance() {
  // Never destroyed: workers may still be running tasks while the process exits,
  // so neither the queue nor its lock may go away under them.
  static Runtime runtime;
  return runtime;
}

// The raw State pointer is copied into each worker's lambda, so the workers never depend on the
// Runtime object itself.
Runtime::Runtime() : state_(new State) {
  state_->workers = choose_worker_count(std::getenv("BRAMBLEBOX_WORKER_THREADS"), std::thread::hardware_concurrency());
  for (std::size_t i = 0; i < state_->workers; ++i) {
    std::thread([state = state_] {
      for (;;) {
        std::function<void()> task;
        {
          std::unique_lock lock(state->mutex);
          // The predicate guards against spurious wake-ups and against a notify that arrives
          // before this worker is waiting.
          state->wake.wait(lock, [state] { return !state->queue.empty(); });
          task = std::move(state->queue.front());
          state->queue.pop_front();
        }
        // Runs without holding the lock, so other workers can take tasks and spawn can queue new
        // ones meanwhile.
        task();
      }
    }).detach();
  }
}

void Runtime::spawn(std::function<void()> task) {
  {
    std::lock_guard lock(state_->mutex);
    state_->queue.push_back(std::move(task));
  }
  // Notifies after the lock is released, so the woken worker does not block at once on the mutex.
  state_->wake.notify_one();
}

std::size_t Runtime::worker_count() const { return state_->workers; }

}  // namespace bramblebox::lib
