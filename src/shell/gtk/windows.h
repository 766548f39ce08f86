#pragma once
#include <string>
#include <string_view>

#include "shell/config.h"
#include "shell/gtk/compat.h"

namespace bramblebox::shell::gtk {

/// The origin the embedded interface is served from.
inline constexpr std::string_view kAppScheme = "bramblebox";
inline constexpr std::string_view kAppOrigin = "bramblebox://app";

/// One window of the shell with its web view. Owned by the window list; lives
/// until the process ends (closing only hides it).
struct Window {
  std::string label;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
};

/// How windows are made: the web context they share and whether their web views
/// are driven by automation.
struct WindowFactory {
  WebKitWebContext* web_context = nullptr;
  bool automation = false;
  /// The default window icon as square RGBA pixels (see AppContext); none when empty.
  std::string_view icon_rgba;
  int icon_size = 0;
};

/// Creates the configured window (not yet shown) and starts loading its page.
/// Main thread.
Window& create_window(const WindowFactory& factory, const WindowConfig& config);

/// The window with this label, or null. Main thread.
Window* find_window(std::string_view label);

/// The address a window's page is loaded from: the embedded table's origin, or
/// the development server in a development build.
std::string page_address(const AppConfig& config, const WindowConfig& window);

/// True when `uri` belongs to the application's own content: the embedded
/// table's origin, or the development server in a development build.
bool is_app_content(std::string_view uri);

}  // namespace bramblebox::shell::gtk
