/*
 * Exports one version as a zip file. zip_version gets a folder copy of the version from
 * make_preview_copy, opens the target, and drives a ZipWriter through start, write_entries and
 * finish; finish runs even after a failed walk. libzip writes the archive onto that descriptor
 * through target_callback. It reads each file's data through file_callback only when it writes
 * that entry, from a heap FileInput that the source frees. Every entry gets the one time taken in
 * start().
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <memory>
#include <utility>

#include "drive/commands.h"
#include "drive/files.h"
#include "drive/paths.h"
#include "drive/preview.h"
#include "drive/report.h"
#include "drive/snapshot.h"
#include "drive/relative.h"
#include "drive/walk.h"

namespace bramblebox::drive {

namespace {

/// The one modification time of every entry, as MS-DOS fields (UTC).
struct DosTime {
  zip_uint16_t time = 0;
  // Month 1 sits in bits 5 to 8 and day 1 in bits 0 to 4, with year offset 0. This value is kept
  // when the clock cannot be read or falls outside the DOS range.
  zip_uint16_t date = (1 << 5) | 1;  // 1980-01-01 00:00:00
};

DosTime dos_time_now() {
  std::time_t now = std::time(nullptr);
  std::tm utc{};
  DosTime out;
  if (!gmtime_r(&now, &utc)) return out;
  int year = utc.tm_year + 1900;
  // The year field holds 1980 plus 0 to 127.
  if (year < 1980 || year > 2107) return out;
  // DOS time keeps seconds in 2-second steps: 13:45:31 gives (13 << 11) | (45 << 5) | 15 = 28079.
  out.time = static_cast<zip_uint16_t>((utc.tm_hour << 11) | (utc.tm_min << 5) | (utc.tm_sec / 2));
  out.date = static_cast<zip_uint16_t>(((year - 1980) << 9) | ((utc.tm_mon + 1) << 5) | utc.tm_mday);
  return out;
}

// These are Unix mode bits with the file type included; set_options shifts them into the upper 16
// bits of the external attributes.
constexpr zip_uint32_t FILE_MODE = 0100755;
constexpr zip_uint32_t FOLDER_MODE = 040755;
// Entries larger than this would need large-file mode, which add_file refuses.
constexpr std::uint64_t LARGEST_ENTRY = 0xFFFFFFFFu;

/// The zip writer's output: the target file we created, written in place.
struct Target {
  int fd = -1;
  zip_error_t error;
};

zip_int64_t fail_with(zip_error_t& error, int zip_code, int system_code) {
  zip_error_set(&error, zip_code, system_code);
  return -1;
}

zip_int64_t target_callback(void* user, void* data, zip_uint64_t length, zip_source_cmd_t command) {
  Target& target = *static_cast<Target*>(user);
  switch (command) {
    case ZIP_SOURCE_SUPPORTS:
      return ZIP_SOURCE_SUPPORTS_WRITABLE;
    case ZIP_SOURCE_STAT: {
      // A new archive is written from scratch; nothing is read back.
      zip_stat_t* stat = static_cast<zip_stat_t*>(data);
      zip_stat_init(stat);
      stat->valid = ZIP_STAT_SIZE;
      stat->size = 0;
      return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_OPEN:
    case ZIP_SOURCE_CLOSE:
    case ZIP_SOURCE_COMMIT_WRITE:
    case ZIP_SOURCE_ROLLBACK_WRITE:
    case ZIP_SOURCE_FREE:
      return 0;
    case ZIP_SOURCE_READ:
      return 0;
    case ZIP_SOURCE_SEEK:
    case ZIP_SOURCE_TELL:
      return 0;
    case ZIP_SOURCE_BEGIN_WRITE:
      // Writing starts on an empty file at offset 0, whatever the target held before.
      if (ftruncate(target.fd, 0) != 0 || lseek(target.fd, 0, SEEK_SET) != 0)
        return fail_with(target.error, ZIP_ER_WRITE, errno);
      return 0;
    case ZIP_SOURCE_WRITE:
      if (int error = write_all(target.fd, std::string_view(static_cast<const char*>(data), length)); error != 0)
        return fail_with(target.error, ZIP_ER_WRITE, error);
      // Returning the full length tells the writer that every byte went out.
      return static_cast<zip_int64_t>(length);
    case ZIP_SOURCE_SEEK_WRITE: {
      // ZIP_SOURCE_GET_ARGS checks that length is large enough for the seek arguments, and sets
      // target.error if it is not.
      auto* args = ZIP_SOURCE_GET_ARGS(zip_source_args_seek_t, data, length, &target.error);
      if (!args) return -1;
      if (lseek(target.fd, args->offset, args->whence) < 0) return fail_with(target.error, ZIP_ER_SEEK, errno);
      return 0;
    }
    case ZIP_SOURCE_TELL_WRITE: {
      off_t at = lseek(target.fd, 0, SEEK_CUR);
      if (at < 0) return fail_with(target.error, ZIP_ER_TELL, errno);
      return at;
    }
    case ZIP_SOURCE_REMOVE: {
      // The writer drops an archive without entries; the export still answers
      // with a zip file, one that holds only the end record.
      static const unsigned char END_RECORD[22] = {'P', 'K', 5, 6};
      if (ftruncate(target.fd, 0) != 0 || lseek(target.fd, 0, SEEK_SET) != 0)
        return fail_with(target.error, ZIP_ER_WRITE, errno);
      if (int error = write_all(target.fd, std::string_view(reinterpret_cast<const char*>(END_RECORD), sizeof END_RECORD));
          error != 0)
        return fail_with(target.error, ZIP_ER_WRITE, error);
      return 0;
    }
    case ZIP_SOURCE_ERROR:
      // Hands libzip the code that fail_with stored.
      return zip_error_to_data(&target.error, data, length);
    default:
      return fail_with(target.error, ZIP_ER_OPNOTSUPP, 0);
  }
}

/// One file of the copy, read when the writer gets to it, in a stream.
struct FileInput {
  std::string path;
  std::uint64_t size = 0;
  int fd = -1;
  zip_error_t error;
};

zip_int64_t file_callback(void* user, void* data, zip_uint64_t length, zip_source_cmd_t command) {
  FileInput& input = *static_cast<FileInput*>(user);
  switch (command) {
    case ZIP_SOURCE_SUPPORTS:
      // Only reading is offered, so libzip streams the file and never seeks in it.
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                            ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    case ZIP_SOURCE_OPEN: {
      // The file is opened only when the writer reaches this entry during zip_close, not when the
      // entry is added.
      auto opened = open_regular_for_reading(input.path);
      if (!opened) return fail_with(input.error, ZIP_ER_OPEN, opened.error());
      input.fd = *opened;
      return 0;
    }
    case ZIP_SOURCE_READ: {
      for (;;) {
        ssize_t n = ::read(input.fd, data, length);
        // 0 marks the end of the file; interrupted reads are retried.
        if (n >= 0) return n;
        if (errno != EINTR) return fail_with(input.error, ZIP_ER_READ, errno);
      }
    }
    case ZIP_SOURCE_CLOSE:
      if (input.fd >= 0) ::close(input.fd);
      input.fd = -1;
      return 0;
    case ZIP_SOURCE_STAT: {
      // The size lets the writer keep the entry out of large-file mode.
      zip_stat_t* stat = static_cast<zip_stat_t*>(data);
      zip_stat_init(stat);
      stat->valid = ZIP_STAT_SIZE;
      stat->size = input.size;
      return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&input.error, data, length);
    case ZIP_SOURCE_FREE:
      if (input.fd >= 0) ::close(input.fd);
      zip_error_fini(&input.error);
      // The FileInput belongs to its source from add_file on, so it is deleted here.
      delete &input;
      return 0;
    default:
      return fail_with(input.error, ZIP_ER_OPNOTSUPP, 0);
  }
}

std::string zip_error_text(zip_t* archive) { return zip_strerror(archive); }

/// Writes the entries of one export; owns the zip writer until finish().
class ZipWriter {
 public:
  ZipWriter(int fd) {
    target_.fd = fd;
    zip_error_init(&target_.error);
  }
  ~ZipWriter() {
    if (archive_) zip_discard(archive_);
    zip_error_fini(&target_.error);
  }

  Result<void> start() {
    zip_error_t error;
    zip_error_init(&error);
    // The source points at target_, so this ZipWriter has to outlive the archive, which finish()
    // or the destructor ends.
    zip_source_t* source = zip_source_function_create(target_callback, &target_, &error);
    if (source) {
      archive_ = zip_open_from_source(source, ZIP_CREATE | ZIP_TRUNCATE, &error);
      // When zip_open_from_source fails, the caller still holds the source, so it is freed here.
      if (!archive_) zip_source_free(source);
    }
    // The text is read before zip_error_fini releases the error.
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    if (!archive_) return fail(text);
    time_ = dos_time_now();
    return {};
  }

  Result<void> add_file(const std::string& name, const std::string& path, std::uint64_t size) {
    if (size > LARGEST_ENTRY) return fail("Large file option has not been set");
    // Open it now as well, so a file that cannot be opened ends the export
    // here, with its entry started and left empty.
    auto opened = open_regular_for_reading(path);
    if (!opened) {
      if (zip_source_t* empty = zip_source_buffer(archive_, nullptr, 0, 0)) {
        zip_int64_t index = zip_file_add(archive_, name.c_str(), empty, ZIP_FL_ENC_UTF_8);
        // zip_file_add takes the source only on success, so a failed add frees it here.
        if (index < 0) zip_source_free(empty);
        else set_options(static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, FILE_MODE);
      }
      return fail(os_error(opened.error()));
    }
    ::close(*opened);
    auto* input = new FileInput{path, size, -1, {}};
    zip_error_init(&input->error);
    zip_source_t* source = zip_source_function(archive_, file_callback, input);
    if (!source) {
      zip_error_fini(&input->error);
      // No source took the input, so it is released here.
      delete input;
      return fail(zip_error_text(archive_));
    }
    zip_int64_t index = zip_file_add(archive_, name.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      zip_source_free(source);
      return fail(zip_error_text(archive_));
    }
    return set_options(static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, FILE_MODE);
  }

  Result<void> add_folder(std::string name) {
    // A trailing slash marks a zip entry as a folder, and a backslash is accepted as one too.
    if (name.back() != '/' && name.back() != '\\') name.push_back('/');
    zip_source_t* empty = zip_source_buffer(archive_, nullptr, 0, 0);
    if (!empty) return fail(zip_error_text(archive_));
    zip_int64_t index = zip_file_add(archive_, name.c_str(), empty, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      zip_source_free(empty);
      return fail(zip_error_text(archive_));
    }
    return set_options(static_cast<zip_uint64_t>(index), ZIP_CM_STORE, FOLDER_MODE);
  }

  /// Writes the entries, the central directory and the end record.
  Result<void> finish() {
    // archive_ is cleared first so the destructor does not discard it again. After a failed
    // zip_close the archive is still open, so it is discarded here.
    zip_t* archive = std::exchange(archive_, nullptr);
    if (zip_close(archive) == 0) return {};
    std::string text = zip_error_text(archive);
    zip_discard(archive);
    return fail(text);
  }

 private:
  Result<void> set_options(zip_uint64_t index, zip_int32_t method, zip_uint32_t mode) {
    // Files use deflate at level 6 and folders are stored with level 0; every entry gets the same
    // time.
    if (zip_set_file_compression(archive_, index, method, method == ZIP_CM_DEFLATE ? 6 : 0) != 0 ||
        zip_file_set_external_attributes(archive_, index, 0, ZIP_OPSYS_UNIX, mode << 16) != 0 ||
        zip_file_set_dostime(archive_, index, time_.time, time_.date, 0) != 0)
      return fail(zip_error_text(archive_));
    return {};
  }

  Target target_;
  zip_t* archive_ = nullptr;
  DosTime time_;
};

/// Walks the copy's folder into the writer; the first failure's text.
Result<void> write_entries(ZipWriter& writer, const std::string& root) {
  // With default options the walk descends the copy without following links below it.
  DirectoryWalk walk(root, WalkOptions{});
  while (auto item = walk.next()) {
    if (!*item) return fail(item->error());
    // The root's own entry gets an empty name, which the folder branch leaves out.
    const std::string name = to_valid_utf8(path_below(root, (*item)->path));
    struct stat info;
    // stat follows links, so a link below the copy is stored as the file or folder it points to.
    // An entry that stat cannot inspect is left out.
    if (stat((*item)->path.c_str(), &info) != 0) continue;
    if (S_ISREG(info.st_mode)) {
      if (auto added = writer.add_file(name, (*item)->path, static_cast<std::uint64_t>(info.st_size)); !added)
        return added;
    } else if (S_ISDIR(info.st_mode) && !name.empty()) {
      if (auto added = writer.add_folder(name); !added) return added;
    }
  }
  return {};
}

}  // namespace

Result<std::string> zip_version(const std::string& drive_path, const std::string& version_id,
                                const std::string& target_path) {
  auto copy = make_preview_copy(drive_path, version_id);
  if (!copy) return fail(copy.error());

  // Opening without blocking keeps open from waiting on a special file such as a FIFO. The flag is
  // cleared right after, so writes block normally.
  int fd = ::open(target_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0666);
  if (fd < 0) return report("Failed to create target file", os_error(errno));
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);

  Result<void> outcome;
  {
    // The block ends the writer, and any archive it still holds, before the descriptor is closed.
    ZipWriter writer(fd);
    outcome = writer.start();
    if (outcome) {
      outcome = write_entries(writer, *copy);
      // A failed walk still leaves a complete archive of the entries so far.
      auto finished = writer.finish();
      if (!finished) {
        // An earlier walk error is kept as the result, and the finish error is only printed.
        if (outcome) outcome = finished;
        else print_report("Failed to finish zip file", "", finished.error());
      }
    }
  }
  // A close error counts only when nothing failed before it.
  if (::close(fd) != 0 && outcome) outcome = fail(os_error(errno));
  if (!outcome) return fail(outcome.error());
  return target_path;
}

}  // namespace bramblebox::drive
