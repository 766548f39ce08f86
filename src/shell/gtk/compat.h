#pragma once
// The one place that knows which GTK 3 and WebKitGTK versions the shell is built
// against; everything else calls these wrappers.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#if !WEBKIT_CHECK_VERSION(2, 40, 0)
#error "WebKitGTK 2.40 or later is needed (script message handlers with reply)"
#endif

namespace bramblebox::shell::gtk {

/// Takes away the maximise and minimise controls of a window. On X11 the window
/// manager draws the frame and is told the window's functions (move, resize,
/// close) through the Motif hints; elsewhere GTK draws the title bar itself, so
/// the window gets a header bar whose layout holds only the close button.
inline void remove_zoom_and_minimise_controls(GtkWindow* window, const char* title) {
#ifdef GDK_WINDOWING_X11
  if (GDK_IS_X11_DISPLAY(gtk_widget_get_display(GTK_WIDGET(window)))) {
    g_signal_connect(window, "realize", G_CALLBACK(+[](GtkWidget* widget, gpointer) {
                       GdkWindow* gdk = gtk_widget_get_window(widget);
                       gdk_window_set_functions(gdk, GdkWMFunction(GDK_FUNC_MOVE | GDK_FUNC_RESIZE | GDK_FUNC_CLOSE));
                       gdk_window_set_decorations(
                           gdk, GdkWMDecoration(GDK_DECOR_BORDER | GDK_DECOR_RESIZEH | GDK_DECOR_TITLE | GDK_DECOR_MENU));
                     }),
                     nullptr);
    return;
  }
#endif
  GtkWidget* bar = gtk_header_bar_new();
  gtk_header_bar_set_title(GTK_HEADER_BAR(bar), title);
  gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(bar), TRUE);
  gtk_header_bar_set_decoration_layout(GTK_HEADER_BAR(bar), ":close");
  gtk_widget_show(bar);
  gtk_window_set_titlebar(window, bar);
}

/// Registers the page's message handler whose postMessage answers with a promise.
inline void register_reply_handler(WebKitUserContentManager* manager, const char* name) {
#if WEBKIT_CHECK_VERSION(2, 40, 0)
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, name, nullptr);
#endif
}

/// Calls a fixed function body in the page's main world with named arguments;
/// no script text is made from data.
inline void call_page_function(WebKitWebView* view, const char* body, GVariant* arguments) {
  webkit_web_view_call_async_javascript_function(view, body, -1, arguments, nullptr, nullptr, nullptr, nullptr,
                                                 nullptr);
}

/// The request's response with its body, content type and status 200.
inline void finish_scheme_request(WebKitURISchemeRequest* request, GBytes* body, const char* content_type) {
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
  webkit_uri_scheme_response_set_content_type(response, content_type);
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

}  // namespace bramblebox::shell::gtk
