#pragma once
#include <string>

#include "drive/result.h"

namespace bramblebox::shell {

/// The computer's host name as the operating system reports it (gethostname),
/// for the page's default author. Fails with "Failed to read the host name"
/// and the system's cause. Any thread.
Result<std::string> host_name();

}  // namespace bramblebox::shell
