#include "drive/file_copy.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "drive/files.h"
#include "drive/report.h"

namespace bramblebox::drive {

namespace {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  /// Closes now, so a failing close (delayed write errors) is seen.
  int close() {
    int result = ::close(fd_);
    fd_ = -1;
    return result;
  }

 private:
  int fd_;
};

std::unexpected<std::string> cause(int error_number) { return fail(os_error(error_number)); }

/// Copies everything from `in` to `out` (both at offset 0, `out` empty).
Result<void> copy_bytes(int in, int out, off_t size) {
  if (size > 0 && ioctl(out, FICLONE, in) == 0) return {};
  off_t done = 0;
  bool ranges = true;
  while (ranges) {
    ssize_t n = copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
    if (n > 0) {
      done += n;
      continue;
    }
    if (n == 0) return {};
    if (errno == EINTR) continue;
    // Kernels and file systems without support answer these before copying.
    if (done == 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
      ranges = false;
      break;
    }
    return cause(errno);
  }
  char buffer[1 << 16];
  for (;;) {
    ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n == 0) return {};
    if (n < 0) {
      if (errno == EINTR) continue;
      return cause(errno);
    }
    if (int error = write_all(out, std::string_view(buffer, static_cast<std::size_t>(n))); error != 0)
      return cause(error);
  }
}

/// Opens the destination for writing without following a link at its place
/// and without waiting on a named pipe there.
int open_destination(const std::string& destination, mode_t mode) {
  const int flags = O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
  int fd = ::open(destination.c_str(), flags, mode);
  if (fd < 0 && errno == ELOOP) {
    struct stat info;
    if (lstat(destination.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
      if (unlink(destination.c_str()) != 0) return -1;
      fd = ::open(destination.c_str(), flags, mode);
    } else {
      errno = ELOOP;
    }
  }
  return fd;
}

}  // namespace

Result<void> copy_file_with_mode(const std::string& source, const std::string& destination) {
  auto opened = open_regular_for_reading(source);
  if (!opened) return cause(opened.error());
  Fd in(*opened);
  struct stat info;
  if (fstat(in.get(), &info) != 0) return cause(errno);
  const mode_t mode = info.st_mode & 07777;
  Fd out(open_destination(destination, mode));
  if (out.get() < 0) return cause(errno);
  struct stat out_info;
  if (fstat(out.get(), &out_info) != 0) return cause(errno);
  if (!S_ISREG(out_info.st_mode)) return cause(EINVAL);
  // Blocking writes from here on; O_NONBLOCK only guarded the open.
  fcntl(out.get(), F_SETFL, fcntl(out.get(), F_GETFL) & ~O_NONBLOCK);
  if (auto copied = copy_bytes(in.get(), out.get(), info.st_size); !copied) return copied;
  // The new file's bits follow the source, not the file-creation mask.
  if (fchmod(out.get(), mode) != 0) return cause(errno);
  if (out.close() != 0) return cause(errno);
  return {};
}

}  // namespace bramblebox::drive
