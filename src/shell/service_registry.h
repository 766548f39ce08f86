#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/call.h"
#include "shell/grant.h"

namespace bramblebox::shell {

/// Sends one message (JSON text) to a channel of a window's page; callable from
/// any thread; messages to one channel arrive in the order sent.
using ChannelSend = std::function<void(std::string_view window_label, std::uint64_t channel, std::string json)>;

/// What an operation gets besides the call: the label of the calling window and
/// a way to stream messages to a channel that the page passed in the arguments
/// (as {"__channel__": ID}).
struct OperationContext {
  std::string window_label;
  ChannelSend send;
};

/// Runs one service operation: answers the call exactly once, now or later, from
/// any thread. Called on the main thread.
using OperationHandler = std::function<void(const lib::CommandCall& call, const OperationContext& context)>;

/// The shell's services by id, in registration order, each with a table from
/// operation name to handler. The twelve services of start-up are added by `run`
/// in order; the shell adds its core services when the application is built, the
/// setup hook adds `autostart`. A service's operations are plugged in with
/// set_operation; a granted operation with no handler answers "not supported".
class ServiceRegistry {
 public:
  /// The process-wide registry.
  static ServiceRegistry& instance();

  /// Adds a service (no effect when it is already there). Main thread.
  void add(std::string_view id);
  /// Sets the handler of one operation of an added service; false when the
  /// service is not there. Main thread, before or after the loop starts.
  bool set_operation(std::string_view service, std::string_view operation, OperationHandler handler);
  /// The added services' ids in the order they were added.
  std::vector<std::string> ids() const;
  bool has_operation(std::string_view service, std::string_view operation) const;

  /// Where channel messages go (the shell's page link). Main thread, at start-up.
  void set_channel_send(ChannelSend send);
  ChannelSend channel_send() const;

  /// Runs the target's operation for the call, or rejects it: "Service S is not
  /// registered" or "plugin:S|O is not supported".
  void call(const ServiceTarget& target, const lib::CommandCall& call, std::string window_label) const;

  /// The handler for lib::set_service_handler: takes every "plugin:" call and
  /// runs it as from window "main" unless a CallerScope on this thread names
  /// another window.
  bool handle(lib::CommandCall& call) const;

  /// Forgets every service (tests).
  void clear();

 private:
  struct Service {
    std::string id;
    std::map<std::string, OperationHandler, std::less<>> operations;
  };
  mutable std::mutex mutex_;
  std::vector<Service> services_;
  ChannelSend send_;
};

/// Names the calling window for service calls routed on this thread while it
/// lives (the page channel sets it around route_call).
class CallerScope {
 public:
  explicit CallerScope(std::string_view window_label);
  ~CallerScope();
  CallerScope(const CallerScope&) = delete;
  CallerScope& operator=(const CallerScope&) = delete;

  /// The calling window's label on this thread ("main" outside any scope).
  static std::string_view current();

 private:
  std::string_view previous_;
};

/// The channel id a call's argument holds ({"__channel__": ID}), if any.
std::optional<std::uint64_t> channel_id(std::string_view args_json, std::string_view key);

}  // namespace bramblebox::shell
