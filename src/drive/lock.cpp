#include "drive/lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "drive/files.h"
#include "drive/report.h"

namespace bramblebox::drive {

DriveLock& DriveLock::operator=(DriveLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

DriveLock::~DriveLock() {
  // Closing the descriptor releases the lock.
  if (fd_ >= 0) ::close(fd_);
}

Result<DriveLock> acquire_drive_lock(const std::string& path) {
  struct stat info;
  if (path.empty() || ::stat(path.c_str(), &info) != 0) return DriveLock();
  std::string meta_path = drive_meta_path(path);
  while (true) {
    if (auto made = make_folders(meta_path); !made)
      return report("Failed to create drive meta folder", os_error(made.error()));
    // Each acquisition opens its own descriptor: flock() locks belong to the
    // open file description, so two threads of this process exclude each
    // other just as two processes do.
    int fd = ::open(meta_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
      // Removed between creating and opening it: create it again.
      if (errno == ENOENT) continue;
      return report("Failed to create drive meta folder", os_error(errno));
    }
    DriveLock lock(fd);
    int locked;
    do {
      locked = ::flock(fd, LOCK_EX);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) return report("Failed to create drive meta folder", os_error(errno));
    // The holder before us may have removed the meta folder (remove_drive);
    // the lock then guards a folder nobody else will find. Start again.
    struct stat held;
    struct stat current;
    if (::fstat(fd, &held) == 0 && ::stat(meta_path.c_str(), &current) == 0 && held.st_dev == current.st_dev &&
        held.st_ino == current.st_ino)
      return lock;
  }
}

}  // namespace bramblebox::drive
