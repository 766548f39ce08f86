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

  /// The number of worker threads, fixed when the runtime was created.
  std::size_t worker_count() const;

 private:
  Runtime();
  struct State;
  State* state_;  // never freed: detached workers use it until the process ends
};

/// The worker count for a BRAMBLEBOX_WORKER_THREADS value (`setting`, null when
/// unset) on a machine with `processors` logical processors (0 when unknown):
/// the setting when it is a decimal whole number >= 1, otherwise `processors`,
/// otherwise 1.
std::size_t choose_worker_count(const char* setting, unsigned processors);

}  // namespace bramblebox::lib
