/*
 * Restarts the process in place: running_program reads the executable path from /proc/self/exe,
 * launch_arguments splits /proc/self/cmdline into the original arguments, and restart_program
 * hands both to execv, returning a failure text only when a step or execv itself fails.
 */
#include "shell/services/restart.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <fstream>
#include <iterator>

#include "drive/report.h"

namespace bramblebox::shell {

std::string running_program() {
  char path[PATH_MAX + 1] = {};
  ssize_t n = readlink("/proc/self/exe", path, PATH_MAX);
  if (n <= 0) return "";
  std::string program(path, static_cast<size_t>(n));
  // After an update was installed, the kernel marks the old file as deleted.
  constexpr std::string_view kDeleted = " (deleted)";
  // For example "/opt/app/bin (deleted)" becomes "/opt/app/bin", so execv starts whatever file now
  // has that name.
  if (program.ends_with(kDeleted)) program.resize(program.size() - kDeleted.size());
  return program;
}

Result<std::vector<std::string>> launch_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  if (!in) return fail("Failed to read the launch arguments: /proc/self/cmdline cannot be opened");
  std::string all{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::vector<std::string> args;
  // Each argument ends with a NUL byte.
  for (std::size_t start = 0; start < all.size();) {
    std::size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.emplace_back(all, start, end - start);
    // Steps past the NUL; consecutive NULs yield empty arguments, so "a\0\0b\0" gives "a", "",
    // "b".
    start = end + 1;
  }
  if (args.empty()) return fail("Failed to read the launch arguments: none recorded");
  return args;
}

Result<void> restart_program() {
  std::string program = running_program();
  if (program.empty()) return fail("Failed to restart: the program file cannot be found");
  auto args = launch_arguments();
  if (!args) return fail(args.error());
  std::vector<char*> argv;
  // The pointers point into the strings held by args, which stay alive until execv replaces the
  // process.
  for (auto& arg : *args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  ::execv(program.c_str(), argv.data());
  return fail("Failed to restart " + drive::quote_path(program) + ": " + drive::os_error(errno));
}

}  // namespace bramblebox::shell
