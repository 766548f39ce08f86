/*
 * Finds the home, user configuration and application configuration folders, each built from the
 * previous one, preferring environment variables over the account database.
 */
#include "shell/services/app_paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "drive/paths.h"

namespace bramblebox::shell {
namespace {

// An unset variable gives null, so it falls through like a relative value.
bool is_absolute(const char* path) { return path != nullptr && path[0] == '/'; }

}  // namespace

Result<std::string> home_folder() {
  const char* home = std::getenv("HOME");
  if (is_absolute(home)) return std::string(home);
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf may give -1 when it has no limit, hence the fixed fallback size.
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // getpwuid_r can return 0 with no entry found, so found is checked too.
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      is_absolute(found->pw_dir))
    return std::string(found->pw_dir);
  return fail("Could not find the home folder");
}

Result<std::string> user_config_folder() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (is_absolute(config)) return std::string(config);
  auto home = home_folder();
  if (!home) return home;
  return drive::join_path(*home, ".config");
}

Result<std::string> app_config_folder() {
  auto config = user_config_folder();
  if (!config) return config;
  return drive::join_path(*config, kAppIdentifier);
}

}  // namespace bramblebox::shell
