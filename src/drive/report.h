#pragma once
#include <string>
#include <string_view>

#include "drive/result.h"

namespace bramblebox::drive {

/// The quoted form of a path used in every standard-error line and in answers
/// that name a path: double quotes around it, with \" \' \\ \t \r \n \0 escapes,
/// \u{hex} for combining marks and other characters that do not print, and \xHH
/// for bytes that are not valid UTF-8.
std::string quote_path(std::string_view path);

/// The cause text of an operating-system error: the system's message for the
/// error number, then " (os error N)".
std::string os_error(int error_number);

/// Writes "MESSAGE: CAUSE\n" to standard error (one write, so lines of
/// concurrent workers do not interleave) and returns MESSAGE as the failure.
std::unexpected<std::string> report(std::string_view message, std::string_view cause);

/// As report(), for a message about one path: "MESSAGE \"PATH\": CAUSE\n".
std::unexpected<std::string> report_path(std::string_view message, std::string_view path, std::string_view cause);

/// Writes a line without failing anything: for steps that are printed only and
/// the operation goes on. `path` may be empty for a message about no path.
void print_report(std::string_view message, std::string_view path, std::string_view cause);

/// The copy message: "Failed to copy file \"SRC\" to \"DST\": CAUSE\n"; returns
/// "Failed to copy file".
std::unexpected<std::string> report_copy(std::string_view source, std::string_view destination, std::string_view cause);

}  // namespace bramblebox::drive
