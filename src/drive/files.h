#pragma once
#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace bramblebox::drive {

/// Failures here carry the system's error number; callers turn it into their
/// report with os_error().
using SysResult = std::expected<void, int>;

/// Creates the folder and every missing parent (0777 before the file-creation
/// mask). A folder already there, also through a symbolic link, is fine.
SysResult make_folders(const std::string& path);

/// How write_file_durably treats an existing file at the target path.
enum class Existing { Replace, Keep };

/// The bytes of a whole file in memory of their own, followed by at least the
/// requested number of zero bytes (parsers that read ahead need them). Large
/// files go into memory advised for huge pages, which saves most page faults.
class FileBytes {
 public:
  FileBytes() = default;
  FileBytes(FileBytes&& other) noexcept;
  FileBytes& operator=(FileBytes&& other) noexcept;
  FileBytes(const FileBytes&) = delete;
  FileBytes& operator=(const FileBytes&) = delete;
  ~FileBytes();
  std::string_view view() const { return {data_, size_}; }

 private:
  friend std::expected<FileBytes, int> read_file_padded(const std::string& path, std::size_t padding);
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t mapped_ = 0;
};

/// Reads the whole file at `path` (following symbolic links) into FileBytes.
std::expected<FileBytes, int> read_file_padded(const std::string& path, std::size_t padding);

/// Asks for huge pages behind [data, data + size), a large buffer that has a
/// memory mapping of its own (as large heap blocks do): fresh memory then
/// costs one page fault per 2 MiB instead of one per 4 KiB. Only a hint.
void advise_huge_pages(const void* data, std::size_t size);

/// Receives the content of a file written by write_file_durably, in pieces.
class ChunkWriter {
 public:
  virtual ~ChunkWriter() = default;
  /// Writes all of `bytes`; answers 0 or the system's error number.
  virtual int write(std::string_view bytes) = 0;
};

/// Writes the content that `produce` hands to its ChunkWriter (answering 0, or
/// the first error number) to a new temporary file in the target's folder, flushes it to
/// disk, then moves it to `path` in one step: with Replace it is renamed over
/// any old file; with Keep it takes the name only when nothing has it (an
/// existing file counts as success and stays unchanged). The temporary file is
/// removed on every failure, so readers only ever see a whole file. New files
/// get 0666 before the file-creation mask.
SysResult write_file_durably(const std::string& path, const std::function<int(ChunkWriter&)>& produce,
                             Existing existing);

/// write_file_durably with content already in memory.
SysResult write_file_durably(const std::string& path, std::string_view bytes, Existing existing);

/// Opens `path` (following symbolic links) for reading when it is a regular
/// file. The open does not block, so a named pipe put there is never waited
/// on; anything but a regular file fails with EINVAL. The caller owns the
/// descriptor, which reads blocking.
std::expected<int, int> open_regular_for_reading(const std::string& path);

/// Writes all of `bytes` to `fd`, repeating interrupted and short writes.
/// Returns 0, or the error number of the write that failed.
int write_all(int fd, std::string_view bytes);

/// Deletes `path` with everything below it; a symbolic link is removed itself,
/// never followed. Stops at the first failure; what was deleted stays deleted.
SysResult remove_tree(const std::string& path);

/// The folder part of a path: everything before the final "/" (trailing "/"
/// dropped), "/" for a path directly below the root, "" for a bare name.
std::string parent_text(std::string_view path);

}  // namespace bramblebox::drive
