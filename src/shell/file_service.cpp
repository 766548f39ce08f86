/*
 * Implements the file service's four page operations and the file helpers behind them. Each
 * operation parses its arguments and demands an absolute "path". It then runs the helper on the
 * calling thread and resolves with JSON on success or rejects with the helper's error text. Errors
 * read as a message, the quoted path and the system error text.
 */
#include "shell/file_service.h"

#include <fcntl.h>
#include <simdjson.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "drive/files.h"
#include "drive/report.h"
#include "shell/path_scope.h"
#include "shell/services/json_text.h"

namespace bramblebox::shell {
namespace {

using lib::CommandCall;

std::unexpected<std::string> failure(std::string_view message, std::string_view path, int error) {
  return fail(std::string(message) + " " + drive::quote_path(path) + ": " + drive::os_error(error));
}

/// The call's "path" argument, or rejects the call.
std::optional<std::string> path_argument(const CommandCall& call, simdjson::dom::parser& parser,
                                         simdjson::dom::object& args) {
  // The caller owns the parser and `args` because the object is valid only while the parser lives,
  // and write_text_file still reads "data" from it afterwards.
  std::string_view path;
  // Unparsable arguments, a non-text path or a relative path all reject the call, so no helper
  // sees such a path.
  if (parser.parse(call.args_json()).get(args) != simdjson::SUCCESS || args["path"].get(path) != simdjson::SUCCESS ||
      !path.starts_with('/')) {
    call.reject_text(std::string(call.name()) + " needs `path`, an absolute path text");
    return std::nullopt;
  }
  return std::string(path);
}

template <typename T, typename Encode>
void answer(const CommandCall& call, const Result<T>& result, Encode encode) {
  if (result) call.resolve(encode(*result));
  else call.reject_text(result.error());
}

void fs_exists(const CommandCall& call, const OpenChannel&) {
  simdjson::dom::parser parser;
  simdjson::dom::object args;
  if (auto path = path_argument(call, parser, args))
    answer(call, file_exists(*path), [](bool there) { return std::string(there ? "true" : "false"); });
}

void fs_lstat(const CommandCall& call, const OpenChannel&) {
  simdjson::dom::parser parser;
  simdjson::dom::object args;
  if (auto path = path_argument(call, parser, args)) answer(call, file_lstat(*path), file_status_json);
}

void fs_read_text_file(const CommandCall& call, const OpenChannel&) {
  simdjson::dom::parser parser;
  simdjson::dom::object args;
  if (auto path = path_argument(call, parser, args))
    answer(call, read_text_file(*path), [](const std::string& text) {
      std::string out;
      append_json_text(out, text);
      return out;
    });
}

void fs_write_text_file(const CommandCall& call, const OpenChannel&) {
  simdjson::dom::parser parser;
  simdjson::dom::object args;
  auto path = path_argument(call, parser, args);
  if (!path) return;
  std::string_view data;
  // The path is checked first, so a call missing both keys reports `path`.
  if (args["data"].get(data) != simdjson::SUCCESS) return call.reject_text("fs|write_text_file needs `data`, a text");
  auto written = write_text_file(*path, data);
  if (written) call.resolve("null");
  else call.reject_text(written.error());
}

constexpr ServiceOperation kOperations[] = {
    {"fs", "exists", fs_exists},
    {"fs", "lstat", fs_lstat},
    {"fs", "read_text_file", fs_read_text_file},
    {"fs", "write_text_file", fs_write_text_file},
};

}  // namespace

Result<bool> file_exists(const std::string& path) {
  struct stat st {};
  // stat follows links, so a dangling link reaches the errno check as ENOENT and counts as absent.
  if (::stat(path.c_str(), &st) == 0) return true;
  // ENOTDIR comes from a file used as a folder, as in "/etc/hosts/x", and also means absent.
  // EACCES and other errors fail.
  if (errno == ENOENT || errno == ENOTDIR) return false;
  return failure("Failed to check", path, errno);
}

Result<FileStatus> file_lstat(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return failure("Failed to read the status of", path, errno);
  FileStatus status;
  status.is_file = S_ISREG(st.st_mode);
  status.is_directory = S_ISDIR(st.st_mode);
  status.is_symlink = S_ISLNK(st.st_mode);
  status.size = static_cast<std::uint64_t>(st.st_size);
  // Truncates to milliseconds: 5 s plus 999,999,999 ns gives 5999.
  status.mtime_ms = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
  return status;
}

std::string file_status_json(const FileStatus& status) {
  auto flag = [](bool value) { return value ? "true" : "false"; };
  std::string out = std::string("{\"isFile\":") + flag(status.is_file) + ",\"isDirectory\":" +
                    flag(status.is_directory) + ",\"isSymlink\":" + flag(status.is_symlink) +
                    ",\"size\":" + std::to_string(status.size) + ",\"mtime\":";
  // file_lstat always sets mtime_ms; null appears only for a status built elsewhere.
  out += status.mtime_ms ? std::to_string(*status.mtime_ms) : "null";
  out += '}';
  return out;
}

Result<std::string> read_text_file(const std::string& path) {
  auto opened = drive::open_regular_for_reading(path);
  if (!opened) return failure("Failed to read file", path, opened.error());
  const int fd = *opened;
  std::string text;
  char buffer[65536];
  // Reads 64 KiB chunks until read returns 0; EINTR retries the same read.
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // errno is saved before close, which can overwrite it.
      int error = errno;
      ::close(fd);
      return failure("Failed to read file", path, error);
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

Result<void> write_text_file(const std::string& path, std::string_view data) {
  // Every later step uses the resolved path, so its folders are created and it is the file
  // written; errors still quote the path as given.
  auto resolved = resolve_path(path);
  if (!resolved) return fail("Failed to write file " + drive::quote_path(path) + ": " + resolved.error());
  // Missing parent folders are created before the write; if that fails, nothing is written.
  if (auto made = drive::make_folders(drive::parent_text(*resolved)); !made)
    return failure("Failed to create the folders of", path, made.error());
  if (auto written = drive::write_file_durably(*resolved, data, drive::Existing::Replace); !written)
    return failure("Failed to write file", path, written.error());
  return {};
}

// Each call hands out the same static kOperations table, so the returned span never dangles.
std::span<const ServiceOperation> file_operations() { return kOperations; }

}  // namespace bramblebox::shell
