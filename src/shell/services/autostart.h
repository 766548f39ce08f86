#pragma once
#include <string>

#include "drive/result.h"

namespace bramblebox::shell {

/// Launch at login through an XDG autostart entry: the file
/// AUTOSTART/io.bramblebox.app.desktop, where AUTOSTART is "autostart" in the
/// user configuration folder ($XDG_CONFIG_HOME, else ~/.config). The entry runs
/// the program with no extra arguments. All functions may run on any thread;
/// each call reads or writes the entry afresh.

/// The entry's path. Fails as user_config_folder() does.
Result<std::string> autostart_entry_path();

/// The entry's text for the program at the absolute path `program`: the
/// program is quoted and escaped as desktop entries require, so any path runs
/// as itself.
std::string autostart_entry(const std::string& program);

/// Writes the entry for the running program (its absolute path from
/// /proc/self/exe), creating missing folders; the file is replaced whole.
/// Fails with "Failed to enable launch at login" and the cause.
Result<void> enable_autostart();

/// Removes the entry; no entry is success. Fails with
/// "Failed to disable launch at login" and the cause.
Result<void> disable_autostart();

/// True when the entry exists.
Result<bool> autostart_enabled();

}  // namespace bramblebox::shell
