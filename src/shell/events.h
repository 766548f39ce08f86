#pragma once
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "shell/service_registry.h"

namespace bramblebox::shell {

/// Events the shell reports to a window's page.
inline constexpr std::string_view kCloseRequested = "window-close-requested";
inline constexpr std::string_view kThemeChanged = "window-theme-changed";
/// Items dragged onto the window: enter and over carry the position, drop the
/// dropped paths too, leave nothing (payload null).
inline constexpr std::string_view kDragEnter = "window-drag-enter";
inline constexpr std::string_view kDragOver = "window-drag-over";
inline constexpr std::string_view kDragDrop = "window-drag-drop";
inline constexpr std::string_view kDragLeave = "window-drag-leave";

/// The payload of a drag event: {"paths": [...], "position": {"x", "y"}}, without
/// "paths" when `paths` is null. Paths that are not UTF-8 carry U+FFFD in place
/// of their bad bytes.
std::string drag_payload(const std::vector<std::string>* paths, int x, int y);

/// The page's event subscriptions: each names an event, a window and the channel
/// the events go to. Thread-safe.
class EventHub {
 public:
  static EventHub& instance();

  /// Adds a subscription and answers its id (never 0).
  std::uint64_t listen(std::string window_label, std::string event, std::uint64_t channel);
  /// Removes a subscription; false when there was none with this id and event.
  bool unlisten(std::string_view event, std::uint64_t id);
  bool has_listeners(std::string_view window_label, std::string_view event) const;
  /// Sends {"event": EVENT, "id": SUBSCRIPTION, "payload": PAYLOAD} to every
  /// subscription of the event on the window, through `send`; answers how many.
  std::size_t emit(std::string_view window_label, std::string_view event, std::string_view payload_json,
                   const ChannelSend& send) const;

  /// Plugs event|listen and event|unlisten into the registry. Arguments:
  /// listen {"event", "target": {"kind": "Window", "label"}, "handler": channel}
  /// answers the subscription id; unlisten {"event", "eventId"} answers null.
  void install_operations(ServiceRegistry& registry);

 private:
  struct Listener {
    std::uint64_t id;
    std::string window;
    std::string event;
    std::uint64_t channel;
  };
  mutable std::mutex mutex_;
  std::vector<Listener> listeners_;
  std::uint64_t next_id_ = 1;
};

}  // namespace bramblebox::shell
