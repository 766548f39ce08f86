#pragma once
#include "shell/service_registry.h"

namespace bramblebox::shell::gtk {

/// True when windows are drawn dark: the application's dark preference or a
/// dark GTK theme. Main thread.
bool window_prefers_dark();

/// Plugs theme|set_theme {"theme": "auto" | "light" | "dark"} and theme|get_theme
/// into the registry, and reports every change of the window theme to the page
/// as the event "window-theme-changed" with the new mode ("light" or "dark").
/// Main thread, after GTK is initialised.
void install_theme_operations(ServiceRegistry& registry);

}  // namespace bramblebox::shell::gtk
