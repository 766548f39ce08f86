/*
 * Answers the home folder from HOME, else from the account record, which is read with the
 * reentrant getpwuid_r.
 */
#include "drive/home.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "drive/report.h"

namespace bramblebox::drive {

Result<std::string> home_folder() {
  if (const char* home = std::getenv("HOME"); home && *home) return std::string(home);
  long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 4096);
  for (;;) {
    passwd record;
    passwd* found = nullptr;
    int error = getpwuid_r(getuid(), &record, buffer.data(), buffer.size(), &found);
    // ERANGE means the buffer was too small: it doubles from its start until 1 MiB, after which
    // the error is reported.
    if (error == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (error != 0) return report("Failed to get home directory", os_error(error));
    if (!found || !found->pw_dir || !*found->pw_dir)
      return report("Failed to get home directory", "no home folder in the account record");
    return std::string(found->pw_dir);
  }
}

}  // namespace bramblebox::drive
