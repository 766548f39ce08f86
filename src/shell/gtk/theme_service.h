#pragma once
#include <gio/gio.h>

#include "shell/service_registry.h"

namespace bramblebox::shell::gtk {

/// The desktop portal's "color-scheme" values.
inline constexpr guint32 kNoColorScheme = 0;
inline constexpr guint32 kPreferDark = 1;
inline constexpr guint32 kPreferLight = 2;

/// The colour scheme in a portal reply's value: a uint32, wrapped in any number
/// of variants. Answers kNoColorScheme for any other type or an unknown number.
guint32 color_scheme_from_variant(GVariant* value);

/// True when windows are drawn dark: the application's dark preference or a
/// dark GTK theme. Main thread.
bool window_prefers_dark();

/// Plugs theme|set_theme {"theme": "auto" | "light" | "dark"} and theme|get_theme
/// into the registry, and reports every change of the window theme to the page
/// as the event "window-theme-changed" with the new mode ("light" or "dark").
/// In "auto" (the start) windows follow the system's preference: the desktop
/// portal's colour scheme where a portal answers with one, GTK's settings
/// otherwise; changes the portal announces are followed while in "auto".
/// Main thread, after GTK is initialised.
void install_theme_operations(ServiceRegistry& registry);

}  // namespace bramblebox::shell::gtk
