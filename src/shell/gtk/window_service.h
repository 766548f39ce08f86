#pragma once
#include "shell/gtk/windows.h"
#include "shell/service_registry.h"

namespace bramblebox::shell::gtk {

/// Plugs the operations of the core services that act on GTK windows and the
/// event loop into the registry: window|hide, show, is_visible, set_always_on_top,
/// theme, title (arguments {"label"} defaulting to the calling window, "value"
/// for set_always_on_top), app|name, app|version, process|exit {"code"}.
/// `quit` ends the event loop with an exit code.
void install_window_operations(ServiceRegistry& registry, void (*quit)(int code));

/// Turns the window's close request into the page's event when the page listens
/// for it, and into hiding the window otherwise; the window is never destroyed.
void attach_close_request(Window& window);

}  // namespace bramblebox::shell::gtk
