#pragma once
#include <string>
#include <vector>

#include "drive/result.h"

namespace bramblebox::shell {

/// The program file this process was started from (/proc/self/exe), also when
/// an installed update has since replaced it: the name the new file took. Empty
/// when it cannot be read.
std::string running_program();

/// The arguments this process was started with, the program name first
/// (/proc/self/cmdline).
Result<std::vector<std::string>> launch_arguments();

/// Replaces this process with a fresh start of the program file at its path
/// (running_program(), so an installed update is what starts) with the original
/// arguments. Returns only on failure, with the cause.
Result<void> restart_program();

}  // namespace bramblebox::shell
