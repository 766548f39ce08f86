#pragma once
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "lib/call.h"

namespace bramblebox::shell {

/// Sends one message (JSON text) to a channel of the calling page. Any thread;
/// messages arrive in the order sent.
using ChannelFn = std::function<void(std::string json)>;

/// Opens the channel that the call's argument `key` names ({"__channel__": ID});
/// nullopt when the argument is no channel.
using OpenChannel = std::function<std::optional<ChannelFn>(std::string_view key)>;

/// One page operation of these services: the service id and operation name the
/// page addresses ("plugin:SERVICE|OPERATION") and its body. A body answers its
/// call exactly once, at once or later from another thread; it never blocks
/// the calling thread on the network or the disk beyond a small file. Paths in
/// the arguments must already have passed the shell's file-scope check.
struct ServiceOperation {
  std::string_view service;
  std::string_view operation;
  void (*run)(const lib::CommandCall& call, const OpenChannel& open_channel);
};

/// The operations, the shell plugs each into its service registry:
///   fs|watch                {paths:[..], options:{recursive, delayMs}, onEvent: channel}
///                           -> watch id; each change report goes to the channel
///   fs|unwatch              {rid} -> null
///   os|hostname             -> text, or null when it cannot be read
///   path|resolve_directory  {directory:"AppConfig"} -> the application configuration folder
///   autostart|enable, autostart|disable -> null; autostart|is_enabled -> boolean
///   updater|check           -> null, or {version, current_version, date, body};
///                              the update found is kept for download_and_install
///   updater|download_and_install {onEvent: channel} -> null once installed; the
///                              download events go to the channel
///   process|restart         replaces the process with a fresh start of the program
///                           file (restart.h); answers only when that fails
/// Watching, the update check and the installation run off the calling thread
/// (the watcher thread, task-runtime workers).
std::span<const ServiceOperation> service_operations();

}  // namespace bramblebox::shell
