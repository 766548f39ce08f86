#pragma once
#include <string>
#include <vector>

#include "shell/service_registry.h"

namespace bramblebox::shell::gtk {

/// Plugs the operations of services/service_calls.h (file watching, host name,
/// configuration folder, launch at login, updates, restart) and of file_service.h
/// (exists, lstat, reading and writing text files) into the registry, for each
/// service already added; called again once the setup hook added `autostart`.
/// Main thread.
void install_service_operations(ServiceRegistry& registry);

/// Sets up the single-instance service: offers this launch (`args` and the
/// working directory) to a running copy and, when one takes it, ends the
/// process with exit code 0 at once. Otherwise this process becomes the running
/// copy: every later launch shows and focuses window "main" (ending the process
/// with "no main window" when it is missing). When no socket can be listened
/// at, the reason goes to standard error and the application runs on without.
/// Main thread, before any window exists.
void start_single_instance(const std::vector<std::string>& args);

/// The tray icon "tray" (tray/tray.h): a left click hides a visible window
/// "main" and shows and focuses a hidden one. An icon that cannot be decoded
/// ends the process; without a session bus the application runs on without a
/// tray. Main thread, in the setup hook.
void create_tray();

}  // namespace bramblebox::shell::gtk
