#pragma once
#include <string>

#include "drive/result.h"

namespace bramblebox::shell {

/// The application identifier; names the configuration folder, the
/// single-instance socket and the launch-at-login entry.
inline constexpr const char* kAppIdentifier = "io.bramblebox.app";

/// The platform's path separator as the page's path service gives it: "/".
inline constexpr const char* kPathSeparator = "/";

/// The user's home folder: $HOME when it is an absolute path, else the home
/// folder of the user's account entry. Fails with "Could not find the home folder".
Result<std::string> home_folder();

/// The user configuration folder: $XDG_CONFIG_HOME when it is an absolute path
/// (a relative one is ignored, as the XDG rules say), else the home folder
/// joined with ".config". Fails as home_folder() does.
Result<std::string> user_config_folder();

/// The application configuration folder: the user configuration folder joined
/// with kAppIdentifier. Only resolves the path; creates nothing.
Result<std::string> app_config_folder();

}  // namespace bramblebox::shell
