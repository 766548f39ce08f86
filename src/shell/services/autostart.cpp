/*
 * Builds, writes, removes and checks the desktop entry that starts the program at login.
 * enable_autostart finds the entry path, reads the running program's path, creates the parent
 * folders and only then writes the file. The text comes from autostart_entry, whose Exec line
 * quotes the program in two layers.
 */
#include "shell/services/autostart.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "drive/files.h"
#include "drive/paths.h"
#include "drive/report.h"
#include "shell/services/app_paths.h"

namespace bramblebox::shell {
namespace {

// The program as one quoted argument of Exec: inside double quotes, the
// characters " ` $ \ take a backslash; then the value's own string escapes
// apply on top, and a literal % is written %%.
std::string exec_value(const std::string& program) {
  // Example: "/opt/a$b" is quoted as "/opt/a\$b"; the second pass doubles the backslash, giving
  // "/opt/a\\$b" inside the quotes.
  std::string quoted = "\"";
  for (char c : program) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted.push_back('\\');
    quoted.push_back(c);
  }
  quoted.push_back('"');
  std::string value;
  for (char c : quoted) {
    switch (c) {
      case '\\': value += "\\\\"; break;
      case '\n': value += "\\n"; break;
      case '\t': value += "\\t"; break;
      case '\r': value += "\\r"; break;
      // Only this pass turns % into %%.
      case '%': value += "%%"; break;
      default: value.push_back(c);
    }
  }
  return value;
}

Result<std::string> running_program() {
  char path[PATH_MAX + 1] = {};
  // readlink does not add a terminating zero, so n gives the length.
  ssize_t n = readlink("/proc/self/exe", path, PATH_MAX);
  if (n <= 0) return fail(drive::os_error(errno));
  return std::string(path, static_cast<size_t>(n));
}

}  // namespace

Result<std::string> autostart_entry_path() {
  auto config = user_config_folder();
  if (!config) return config;
  return drive::join_path(drive::join_path(*config, "autostart"), std::string(kAppIdentifier) + ".desktop");
}

std::string autostart_entry(const std::string& program) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Version=1.0\n"
         "Name=Bramblebox\n"
         "Comment=Keeps versions of your project folders\n"
         "Exec=" +
         exec_value(program) +
         "\n"
         "StartupNotify=false\n"
         "Terminal=false\n";
}

Result<void> enable_autostart() {
  const std::string message = "Failed to enable launch at login: ";
  auto path = autostart_entry_path();
  if (!path) return fail(message + path.error());
  auto program = running_program();
  if (!program) return fail(message + program.error());
  // Folders are made before writing, since the autostart folder may not exist yet.
  if (auto made = drive::make_folders(drive::parent_text(*path)); !made) return fail(message + drive::os_error(made.error()));
  auto written = drive::write_file_durably(*path, autostart_entry(*program), drive::Existing::Replace);
  if (!written) return fail(message + drive::os_error(written.error()));
  return {};
}

Result<void> disable_autostart() {
  auto path = autostart_entry_path();
  if (!path) return fail("Failed to disable launch at login: " + path.error());
  // An entry that is already gone counts as success.
  if (unlink(path->c_str()) != 0 && errno != ENOENT)
    return fail("Failed to disable launch at login: " + drive::os_error(errno));
  return {};
}

Result<bool> autostart_enabled() {
  auto path = autostart_entry_path();
  if (!path) return fail(path.error());
  struct stat st {};
  // stat follows links; only a regular file counts, and a stat failure gives false rather than an
  // error.
  return stat(path->c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace bramblebox::shell
