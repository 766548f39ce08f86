#pragma once
#include <string>
#include <type_traits>
#include <utility>

#include "drive/open.h"
#include "drive/records.h"
#include "drive/result.h"

namespace bramblebox::drive {

/// The exclusive lock of one drive, held from acquire_drive_lock until the
/// object is destroyed. It excludes other holders in this process and in other
/// processes (an advisory lock on the meta folder). Move-only.
class DriveLock {
 public:
  DriveLock() = default;
  explicit DriveLock(int fd) : fd_(fd) {}
  DriveLock(DriveLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  DriveLock& operator=(DriveLock&& other) noexcept;
  DriveLock(const DriveLock&) = delete;
  DriveLock& operator=(const DriveLock&) = delete;
  ~DriveLock();

 private:
  int fd_ = -1;
};

/// Blocks until the drive at `path` is locked. A path that load_drive would
/// refuse (empty, missing) gives an empty lock, so load_drive answers as usual;
/// a meta folder that cannot be created fails the way load_drive reports it.
Result<DriveLock> acquire_drive_lock(const std::string& path);

/// Runs `body(Drive&)` on the drive at `path`, opened with load_drive while the
/// drive's lock is held. Every command that writes index.json runs its "open,
/// change, save" inside this, so overlapping commands on one drive never lose
/// each other's changes. Blocks; never call it on the main thread.
template <class F>
auto with_drive_lock(const std::string& path, F&& body) -> std::invoke_result_t<F, Drive&> {
  auto lock = acquire_drive_lock(path);
  if (!lock) return std::unexpected(lock.error());
  auto drive = load_drive(path);
  if (!drive) return std::unexpected(drive.error());
  return std::forward<F>(body)(*drive);
}

}  // namespace bramblebox::drive
