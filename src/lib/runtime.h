#pragma once
#include <cstddef>
#include <functional>

namespace bramblebox::lib {

/// The process-wide task runtime: a fixed set of worker threads taking detached
/// tasks from one queue. Created on first use, never shut down before exit.
/// Worker count: one per logical processor (one when unknown), overridden by the
/// environment setting BRAMBLEBOX_WORKER_THREADS (a whole number >= 1).
class Runtime {
 public:
  static Runtime& instance();

  /// Queues `task` to run once on a worker thread. Thread-safe. Nobody waits for it.
  void spawn(std::function<void()> task);

  std::size_t worker_count() const;

 private:
  Runtime();
  struct State;
  State* state_;
};

}  // namespace bramblebox::lib
