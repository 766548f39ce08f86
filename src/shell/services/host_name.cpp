/*
 * Reads the host name into a zeroed buffer, passing one byte less than its size so a terminating
 * zero always remains.
 */
#include "shell/services/host_name.h"

#include <limits.h>
#include <unistd.h>

#include <cerrno>

#include "drive/report.h"

namespace bramblebox::shell {

Result<std::string> host_name() {
  char name[HOST_NAME_MAX + 2] = {};
  if (gethostname(name, sizeof name - 1) != 0) return fail("Failed to read the host name: " + drive::os_error(errno));
  return std::string(name);
}

}  // namespace bramblebox::shell
