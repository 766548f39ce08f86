/*
 * Counts logical processors from the CPU affinity mask, falling back to the hardware count and
 * finally to 1.
 */
#include "drive/parallel.h"

#include <sched.h>

namespace bramblebox::drive {

std::size_t logical_processors() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<std::size_t>(count);
  }
  unsigned count = std::thread::hardware_concurrency();
  return count > 0 ? count : 1;
}

}  // namespace bramblebox::drive
