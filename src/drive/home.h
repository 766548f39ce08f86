#pragma once
#include <string>

#include "drive/result.h"

namespace bramblebox::drive {

/// The user's home folder: HOME when it is set and not empty, else the home
/// folder of the current user's account record. Failure writes the line
/// "Failed to get home directory: CAUSE" and fails with its message.
/// Thread-safe.
Result<std::string> home_folder();

}  // namespace bramblebox::drive
