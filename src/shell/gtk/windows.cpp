/*
 * Creates and keeps the shell's windows. Each Window lives in a function-static deque that only
 * grows, so the references create_window returns and the pointers find_window hands out stay
 * valid. create_window builds a web view on the shared context with the call channel, navigation
 * policy and optional drag-and-drop attached, and wraps it in a toplevel window configured from
 * WindowConfig. It then starts loading page_address. The development server's origin counts as app
 * content only in builds with BB_DEV_SERVER.
 */
#include "shell/gtk/windows.h"

#include <deque>

#include "shell/gtk/channel.h"
#include "shell/gtk/drag_drop.h"
#include "shell/gtk/navigation.h"
#include "shell/gtk/window_service.h"

namespace bramblebox::shell::gtk {
namespace {

// Windows are never destroyed, so references into the deque stay valid.
std::deque<Window>& windows() {
  static std::deque<Window> list;
  return list;
}

#ifdef BB_DEV_SERVER
constexpr bool kDevServer = true;
#else
constexpr bool kDevServer = false;
#endif

// Read from the configuration on each call rather than cached.
std::string dev_origin() { return std::string(app_config().build.dev_url); }

bool has_origin(std::string_view uri, std::string_view origin) {
  return uri.starts_with(origin) && (uri.size() == origin.size() || uri[origin.size()] == '/');
}

gboolean refuse_zoom_and_minimise(GtkWidget* widget, GdkEventWindowState* event, gpointer) {
  GtkWindow* window = GTK_WINDOW(widget);
  // A maximise or minimise is undone as soon as it is reported. Returning FALSE still lets other
  // handlers see the event.
  if (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) gtk_window_unmaximize(window);
  if (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) gtk_window_deiconify(window);
  return FALSE;
}

}  // namespace

std::string page_address(const AppConfig& config, const WindowConfig& window) {
  std::string base = kDevServer ? std::string(config.build.dev_url) : std::string(kAppOrigin);
  return base + "/" + std::string(window.url);
}

bool is_app_content(std::string_view uri) {
  return has_origin(uri, kAppOrigin) || (kDevServer && has_origin(uri, dev_origin()));
}

Window& create_window(const WindowFactory& factory, const WindowConfig& config) {
  // emplace_back on a deque leaves earlier elements in place, so the handlers attached below can
  // keep &entry.
  Window& entry = windows().emplace_back();
  entry.label = std::string(config.label);

  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  entry.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", factory.web_context,
                                            "user-content-manager", manager, "is-controlled-by-automation",
                                            factory.automation ? TRUE : FALSE, nullptr));
  // The view keeps its own reference to the manager, so only the local one is dropped; manager
  // stays usable below through the view.
  g_object_unref(manager);
  WebKitSettings* settings = webkit_web_view_get_settings(entry.view);
  // Developer tools exist only in development builds.
  webkit_settings_set_enable_developer_extras(settings, kDevServer ? TRUE : FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  attach_call_channel(entry, manager);
  attach_navigation_policy(entry);
  if (config.drag_drop_enabled) attach_drag_drop(entry);

  const std::string title(config.title);
  entry.window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(entry.window, title.c_str());
  if (!factory.icon_rgba.empty()) {
    // The bytes are compiled in and live as long as the process.
    GBytes* bytes = g_bytes_new_static(factory.icon_rgba.data(), factory.icon_rgba.size());
    // A row is icon_size * 4 bytes, since RGBA has 4 bytes per pixel. A 32-pixel icon therefore
    // needs 128-byte rows and 4096 bytes in all.
    GdkPixbuf* icon = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, factory.icon_size,
                                                factory.icon_size, factory.icon_size * 4);
    g_bytes_unref(bytes);
    gtk_window_set_icon(entry.window, icon);
    g_object_unref(icon);
  }
  gtk_window_set_default_size(entry.window, config.width, config.height);
  gtk_window_set_resizable(entry.window, config.resizable ? TRUE : FALSE);
  GdkGeometry hints{};
  int mask = 0;
  // A minimum is set when either bound is positive, but a maximum needs both. For example,
  // max_width 800 with max_height 0 sets no maximum.
  if (config.min_width > 0 || config.min_height > 0) {
    hints.min_width = config.min_width;
    hints.min_height = config.min_height;
    mask |= GDK_HINT_MIN_SIZE;
  }
  if (config.max_width > 0 && config.max_height > 0) {
    hints.max_width = config.max_width;
    hints.max_height = config.max_height;
    mask |= GDK_HINT_MAX_SIZE;
  }
  if (mask) gtk_window_set_geometry_hints(entry.window, nullptr, &hints, GdkWindowHints(mask));
  gtk_window_set_decorated(entry.window, config.decorations ? TRUE : FALSE);
  gtk_window_set_deletable(entry.window, config.closable ? TRUE : FALSE);
  gtk_window_set_keep_above(entry.window, config.always_on_top ? TRUE : FALSE);
  gtk_window_set_skip_taskbar_hint(entry.window, config.skip_taskbar ? TRUE : FALSE);
  // When either control is disabled, both are removed and both window states are reverted by
  // refuse_zoom_and_minimise.
  if (!config.maximizable || !config.minimizable) {
    remove_zoom_and_minimise_controls(entry.window, title.c_str());
    g_signal_connect(entry.window, "window-state-event", G_CALLBACK(refuse_zoom_and_minimise), nullptr);
  }
  attach_close_request(entry);
  gtk_container_add(GTK_CONTAINER(entry.window), GTK_WIDGET(entry.view));
  gtk_widget_show(GTK_WIDGET(entry.view));

  // Loading starts while the window is still hidden; showing it is left to the caller.
  webkit_web_view_load_uri(entry.view, page_address(app_config(), config).c_str());
  return entry;
}

Window* find_window(std::string_view label) {
  // A linear search in creation order, so with duplicate labels the first window created wins.
  for (auto& w : windows())
    if (w.label == label) return &w;
  return nullptr;
}

}  // namespace bramblebox::shell::gtk
