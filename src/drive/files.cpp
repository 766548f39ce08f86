/*
 * POSIX helpers for the drive code that report failures as errno values. write_file_durably fills
 * a file under a random temporary name next to the target through a ChunkWriter, fsyncs and closes
 * it, then renames it over the target or hard-links it so an existing file stays, and fsyncs the
 * folder last. read_file_padded reads a whole file into anonymous memory with zeroed room after
 * its end. make_folders, parent_text and remove_tree walk paths up and down.
 */
#include "drive/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>

#include "drive/paths.h"

namespace bramblebox::drive {

namespace {

bool is_folder(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

/// Closes a descriptor on scope exit.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  /// Closes now and answers the error number of close, 0 on success.
  int close() {
    int result = ::close(fd_) == 0 ? 0 : errno;
    fd_ = -1;
    return result;
  }

 private:
  int fd_;
};


// The name is the path with ".tmp-" and 12 hex digits from 6 random bytes, byte 0xa7 giving "a7";
// a failing random source aborts the process.
std::string temporary_name(const std::string& path) {
  unsigned char random[6];
  if (RAND_bytes(random, sizeof random) != 1) std::abort();
  static constexpr char HEX[] = "0123456789abcdef";
  std::string name = path + ".tmp-";
  for (unsigned char byte : random) {
    name.push_back(HEX[byte >> 4]);
    name.push_back(HEX[byte & 0xF]);
  }
  return name;
}

/// Best effort: makes a rename in `folder` survive a crash. Some file systems
/// refuse fsync on folders; the file itself is already on disk then.
void sync_folder(const std::string& folder) {
  int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// Always takes ownership of folder_fd, which closedir, or close when fdopendir fails, releases.
// Entries are unlinked first; EISDIR or EPERM marks a folder, which is emptied by recursion and
// removed. The first error stops the walk and is returned.
int remove_below(int folder_fd) {
  DIR* listing = ::fdopendir(folder_fd);
  if (!listing) {
    int error = errno;
    ::close(folder_fd);
    return error;
  }
  int result = 0;
  while (true) {
    // Cleared so a null from readdir can be told apart: 0 for the end, else an error.
    errno = 0;
    dirent* entry = ::readdir(listing);
    if (!entry) {
      result = errno;
      break;
    }
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (::unlinkat(folder_fd, entry->d_name, 0) == 0) continue;
    if (errno != EISDIR && errno != EPERM) {
      result = errno;
      break;
    }
    int child = ::openat(folder_fd, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (child < 0) {
      result = errno;
      break;
    }
    result = remove_below(child);
    if (result != 0) break;
    if (::unlinkat(folder_fd, entry->d_name, AT_REMOVEDIR) != 0) {
      result = errno;
      break;
    }
  }
  ::closedir(listing);
  return result;
}

}  // namespace

std::expected<int, int> open_regular_for_reading(const std::string& path) {
  // O_NONBLOCK keeps open from hanging on a named pipe; it is cleared again once fstat shows a
  // regular file. Anything else fails with EINVAL and the descriptor closed.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::unexpected(errno);
  struct stat info;
  int error = ::fstat(fd, &info) != 0 ? errno : S_ISREG(info.st_mode) ? 0 : EINVAL;
  if (error == 0 && ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) error = errno;
  if (error != 0) {
    ::close(fd);
    return std::unexpected(error);
  }
  return fd;
}

// Loops over short writes and signal interruptions; returns 0 or the errno of the first real
// failure.
int write_all(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

// Trailing slashes are ignored: "a/b/" and "a//b" give "a", "/x" gives "/", "x" gives "", and "/"
// gives "/" itself, which make_folders uses to stop.
std::string parent_text(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {};
  std::string_view parent = path.substr(0, slash);
  while (!parent.empty() && parent.back() == '/') parent.remove_suffix(1);
  if (parent.empty()) return "/";
  return std::string(parent);
}

// Walks up only on ENOENT, so an existing chain costs one mkdir; any other error, and the retry,
// pass when a folder stands there, also one made meanwhile by another caller.
SysResult make_folders(const std::string& path) {
  if (path.empty()) return {};
  if (::mkdir(path.c_str(), 0777) == 0) return {};
  int error = errno;
  if (error != ENOENT) {
    if (is_folder(path)) return {};
    return std::unexpected(error);
  }
  std::string parent = parent_text(path);
  if (parent == path) return std::unexpected(error);
  if (auto made = make_folders(parent); !made) return made;
  if (::mkdir(path.c_str(), 0777) == 0 || is_folder(path)) return {};
  return std::unexpected(errno);
}

namespace {

/// Writes into the temporary file and starts the disk write-back of each large
/// piece at once, so the final fsync has little left to wait for.
class FileChunkWriter final : public ChunkWriter {
 public:
  explicit FileChunkWriter(int fd) : fd_(fd) {}
  int write(std::string_view bytes) override {
    if (int error = write_all(fd_, bytes); error != 0) return error;
    pending_ += bytes.size();
    // With 8 MiB steps, writes of 5 MiB and 4 MiB leave 9 MiB pending, so bytes 0 to 9 MiB go to
    // write-back and the next range starts at 9 MiB.
    if (pending_ >= WRITE_BACK_STEP) {
      ::sync_file_range(fd_, static_cast<off_t>(offset_), static_cast<off_t>(pending_), SYNC_FILE_RANGE_WRITE);
      offset_ += pending_;
      pending_ = 0;
    }
    return 0;
  }

 private:
  static constexpr std::size_t WRITE_BACK_STEP = 8u << 20;
  int fd_;
  std::size_t offset_ = 0;
  std::size_t pending_ = 0;
};

}  // namespace

// Up to 100 random names are tried with O_EXCL, and only EEXIST leads to another try. `produce`
// returns 0 or an errno; on any failure the temporary is unlinked and the target left as it was.
SysResult write_file_durably(const std::string& path, const std::function<int(ChunkWriter&)>& produce,
                             Existing existing) {
  std::string temporary;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temporary = temporary_name(path);
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) return std::unexpected(errno);
  }
  if (fd < 0) return std::unexpected(EEXIST);
  Fd file(fd);
  FileChunkWriter writer(file.get());
  int error = produce(writer);
  if (error == 0 && ::fsync(file.get()) != 0) error = errno;
  // A close error, such as a delayed write failure, counts only when nothing failed before.
  if (int closed = file.close(); error == 0) error = closed;
  if (error == 0) {
    if (existing == Existing::Replace) {
      if (::rename(temporary.c_str(), path.c_str()) != 0) error = errno;
    } else {
      // link() never replaces: of two writers of the same name one wins, and
      // the other finds the (identical) file there.
      if (::link(temporary.c_str(), path.c_str()) != 0 && errno != EEXIST) error = errno;
      ::unlink(temporary.c_str());
    }
  }
  if (error != 0) {
    ::unlink(temporary.c_str());
    return std::unexpected(error);
  }
  sync_folder(parent_text(path));
  return {};
}

SysResult write_file_durably(const std::string& path, std::string_view bytes, Existing existing) {
  return write_file_durably(path, [bytes](ChunkWriter& writer) { return writer.write(bytes); }, existing);
}

// madvise needs a page-aligned start, so the start is rounded up: with 4096-byte pages, data at
// 0x1010 and 0x3000 bytes gives advice from 0x2000 to 0x4010.
void advise_huge_pages(const void* data, std::size_t size) {
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  auto start = (reinterpret_cast<std::uintptr_t>(data) + page - 1) / page * page;
  auto end = reinterpret_cast<std::uintptr_t>(data) + size;
  if (end > start) ::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}

FileBytes::FileBytes(FileBytes&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      mapped_(std::exchange(other.mapped_, 0)) {}

FileBytes& FileBytes::operator=(FileBytes&& other) noexcept {
  if (this != &other) {
    if (data_) ::munmap(data_, mapped_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    mapped_ = std::exchange(other.mapped_, 0);
  }
  return *this;
}

FileBytes::~FileBytes() {
  if (data_) ::munmap(data_, mapped_);
}

// Mappings are sized in 2 MiB steps with `padding` bytes left after the data, which read as zeros
// since fresh anonymous memory is zero-filled. A 1,000,000-byte file with padding 64 asks for
// 1,004,160 bytes: one 2 MiB mapping.
std::expected<FileBytes, int> read_file_padded(const std::string& path, std::size_t padding) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(errno);
  struct stat info;
  if (::fstat(fd.get(), &info) != 0) return std::unexpected(errno);
  FileBytes bytes;
  // Room beyond the stat size lets the final read, which returns 0, usually run without regrowing.
  std::size_t capacity = static_cast<std::size_t>(info.st_size > 0 ? info.st_size : 0) + 4096;
  auto grow = [&](std::size_t wanted) -> int {
    constexpr std::size_t HUGE_PAGE = 2u << 20;
    std::size_t size = (wanted + padding + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE;
    void* memory = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) return errno;
    if (size >= HUGE_PAGE) advise_huge_pages(memory, size);
    auto* data = static_cast<char*>(memory);
    if (bytes.data_) {
      std::memcpy(data, bytes.data_, bytes.size_);
      ::munmap(bytes.data_, bytes.mapped_);
    }
    bytes.data_ = data;
    bytes.mapped_ = size;
    return 0;
  };
  if (int error = grow(capacity); error != 0) return std::unexpected(error);
  while (true) {
    // The file may have grown since fstat: keep `padding` bytes free at the end.
    if (bytes.mapped_ - bytes.size_ <= padding)
      if (int error = grow(bytes.mapped_ * 2); error != 0) return std::unexpected(error);
    // Each read stops `padding` bytes short of the mapping's end, so the padding is never filled.
    ssize_t n = ::read(fd.get(), bytes.data_ + bytes.size_, bytes.mapped_ - padding - bytes.size_);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    if (n == 0) break;
    bytes.size_ += static_cast<std::size_t>(n);
  }
  return bytes;
}

// unlink comes first, so a file or a symbolic link is removed itself and never followed; only a
// folder (EISDIR or EPERM) is opened, emptied and removed.
SysResult remove_tree(const std::string& path) {
  if (::unlink(path.c_str()) == 0) return {};
  if (errno != EISDIR && errno != EPERM) return std::unexpected(errno);
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno);
  if (int error = remove_below(fd); error != 0) return std::unexpected(error);
  if (::rmdir(path.c_str()) != 0) return std::unexpected(errno);
  return {};
}

}  // namespace bramblebox::drive
