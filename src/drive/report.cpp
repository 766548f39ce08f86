/*
 * Builds the lines that drive commands write to standard error and the failures they return.
 * quote_path turns a path into a double-quoted text with escapes for quotes, backslashes, control
 * characters, non-printing code points and invalid bytes. make_line joins a message, an optional
 * quoted path and a cause into one newline-ended line, and write_stderr sends it. The report
 * functions write that line, then return only the bare message as the failure, so the path and
 * cause reach standard error alone.
 */
#include "drive/report.h"

#include <unistd.h>
#include <utf8proc.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "drive/utf8.h"

namespace bramblebox::drive {

namespace {

constexpr char HEX_LOWER[] = "0123456789abcdef";
constexpr char HEX_UPPER[] = "0123456789ABCDEF";

/// Characters written as \u{...}: combining marks (they would attach to the
/// quote or the character before) and everything that does not print.
bool needs_unicode_escape(std::uint32_t code) {
  // A plain space belongs to the ZS category that the switch below escapes; it is let through so
  // that names with spaces stay readable.
  if (code == ' ') return false;
  const utf8proc_property_t* property = utf8proc_get_property(static_cast<utf8proc_int32_t>(code));
  switch (property->category) {
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_CC:
    case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_CS:
    case UTF8PROC_CATEGORY_CO:
    case UTF8PROC_CATEGORY_CN:
    case UTF8PROC_CATEGORY_ZS:
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP:
      return true;
    default:
      // A character of any other category is escaped only when its grapheme break class is Extend,
      // since it too would join the character before it.
      return property->boundclass == UTF8PROC_BOUNDCLASS_EXTEND;
  }
}

void append_unicode_escape(std::string& out, std::uint32_t code) {
  out.append("\\u{");
  char digits[8];
  int count = 0;
  do {
    digits[count++] = HEX_LOWER[code & 0xF];
    code >>= 4;
  } while (code != 0);
  while (count > 0) out.push_back(digits[--count]);
  out.push_back('}');
}

/// Writes all of `line` to standard error with as few write calls as the
/// system allows (one, for lines of ordinary length).
void write_stderr(const std::string& line) {
  std::size_t done = 0;
  // A short write goes on from where it stopped and an interrupted call is retried; any other
  // error drops the rest of the line without notice.
  while (done < line.size()) {
    ssize_t n = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    done += static_cast<std::size_t>(n);
  }
}

std::string make_line(std::string_view message, bool with_path, std::string_view path, std::string_view cause) {
  std::string line;
  // The 8 extra bytes cover the fixed characters: the space, the two quotes, ": " and the newline,
  // when no path character needs escaping.
  line.reserve(message.size() + path.size() + cause.size() + 8);
  line.append(message);
  if (with_path) {
    line.push_back(' ');
    line.append(quote_path(path));
  }
  line.append(": ");
  line.append(cause);
  line.push_back('\n');
  return line;
}

}  // namespace

std::string quote_path(std::string_view path) {
  std::string out;
  out.reserve(path.size() + 2);
  out.push_back('"');
  std::size_t i = 0;
  while (i < path.size()) {
    auto decoded = decode_utf8(path.substr(i));
    // An undecodable byte is written as \xHH and only that one byte is passed over, so decoding
    // restarts at the next byte: bytes FF 41 give \xFFA.
    if (decoded.length == 0) {
      auto byte = static_cast<unsigned char>(path[i]);
      out.append("\\x");
      out.push_back(HEX_UPPER[byte >> 4]);
      out.push_back(HEX_UPPER[byte & 0xF]);
      ++i;
      continue;
    }
    std::uint32_t code = decoded.code;
    switch (code) {
      case '"': out.append("\\\""); break;
      case '\'': out.append("\\'"); break;
      case '\\': out.append("\\\\"); break;
      case '\t': out.append("\\t"); break;
      case '\r': out.append("\\r"); break;
      case '\n': out.append("\\n"); break;
      case '\0': out.append("\\0"); break;
      default:
        if (needs_unicode_escape(code))
          append_unicode_escape(out, code);
        else
          out.append(path.substr(i, decoded.length));
    }
    i += decoded.length;
  }
  out.push_back('"');
  return out;
}

std::string os_error(int error_number) {
  char buffer[256];
  // The GNU strerror_r returns the message, which may or may not be in buffer.
  const char* message = ::strerror_r(error_number, buffer, sizeof buffer);
  // The message is copied into out while buffer is still in scope.
  std::string out(message);
  out.append(" (os error ");
  out.append(std::to_string(error_number));
  out.push_back(')');
  return out;
}

// The failure holds only the message, so callers that compare error texts see the same value
// whatever the cause.
std::unexpected<std::string> report(std::string_view message, std::string_view cause) {
  write_stderr(make_line(message, false, {}, cause));
  return std::unexpected(std::string(message));
}

std::unexpected<std::string> report_path(std::string_view message, std::string_view path, std::string_view cause) {
  write_stderr(make_line(message, true, path, cause));
  return std::unexpected(std::string(message));
}

// An empty path selects the form without a path, so an empty path is never printed as "".
void print_report(std::string_view message, std::string_view path, std::string_view cause) {
  write_stderr(make_line(message, !path.empty(), path, cause));
}

// Built without make_line because it names two paths; the returned failure is the fixed text with
// neither path.
std::unexpected<std::string> report_copy(std::string_view source, std::string_view destination, std::string_view cause) {
  std::string line = "Failed to copy file ";
  line.append(quote_path(source));
  line.append(" to ");
  line.append(quote_path(destination));
  line.append(": ");
  line.append(cause);
  line.push_back('\n');
  write_stderr(line);
  return std::unexpected(std::string("Failed to copy file"));
}

}  // namespace bramblebox::drive
