#pragma once
#include <string_view>

#include "shell/gtk/windows.h"

namespace bramblebox::shell::gtk {

/// True for an address the system's handler may open from a link with target
/// "_blank": one beginning with "http://", "https://", "mailto:" or "tel:".
bool opens_with_system_handler(std::string_view uri);

/// Keeps the window's web view on the application's own content: a link with
/// target "_blank" to an address of opens_with_system_handler opens with the
/// system's handler, every other navigation away, and every new window, is
/// refused. Also suppresses the web view's own context menu.
void attach_navigation_policy(Window& window);

}  // namespace bramblebox::shell::gtk
