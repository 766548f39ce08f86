#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "lib/startup.h"
#include "shell/gtk/windows.h"

namespace bramblebox::shell::gtk {

/// Name of the page's message handler: window.webkit.messageHandlers.bramblebox.
inline constexpr const char* kHandlerName = "bramblebox";

/// Sets where checked calls go (route_call). Main thread, before any page loads.
void set_call_handler(lib::CallHandler handler);

/// Lets the window's page post calls: each message is the JSON text
/// {"cmd": NAME, "args": VALUE}; its one answer is a JSON text the page parses,
/// or a refusal whose message is a JSON text. Main thread.
void attach_call_channel(Window& window, WebKitUserContentManager* manager);

/// Delivers a message (JSON text) to channel `channel` of a window's page, in
/// the order sent; dropped when the window or its page is gone. Any thread.
void send_to_channel(std::string_view window_label, std::uint64_t channel, std::string json);

}  // namespace bramblebox::shell::gtk
