/*
 * Registers the window, app and process operations and the close-request handler. Each window
 * operation goes through add_window_op, which parses the arguments and uses target_window to pick
 * the window from "label" or the caller. It runs the operation only when both steps succeed,
 * target_window having already rejected the call otherwise. process|exit answers the page and then
 * calls the quit function kept in g_quit, so install_window_operations has to run before any exit
 * call.
 */
#include "shell/gtk/window_service.h"

#include <simdjson.h>

#include <cstring>

#include "drive/index_json.h"
#include "shell/events.h"
#include "shell/gtk/theme_service.h"

namespace bramblebox::shell::gtk {
namespace {

// resolve takes JSON text, so plain text is first written as a JSON string through
// append_json_string.
std::string json_text(std::string_view text) {
  std::string out;
  drive::append_json_string(out, text);
  return out;
}

/// The window a call addresses ("label", else the calling window); rejects the
/// call and answers null when there is none.
Window* target_window(const lib::CommandCall& call, const OperationContext& context, simdjson::dom::element& args,
                      simdjson::dom::parser& parser) {
  if (parser.parse(call.args_json()).get(args) != simdjson::SUCCESS) {
    call.reject_text("invalid args: expected a JSON object");
    return nullptr;
  }
  // A "label" that is present but not text, such as 3, is ignored, and the call targets the
  // calling window.
  std::string_view label = context.window_label;
  std::string_view given;
  if (args["label"].get_string().get(given) == simdjson::SUCCESS) label = given;
  Window* window = find_window(label);
  if (!window) call.reject_text("window not found: \"" + std::string(label) + "\"");
  return window;
}

using WindowOp = void (*)(const lib::CommandCall& call, Window& window, simdjson::dom::element& args);

void add_window_op(ServiceRegistry& registry, std::string_view name, WindowOp op) {
  registry.set_operation("window", name, [op](const lib::CommandCall& call, const OperationContext& context) {
    simdjson::dom::parser parser;
    simdjson::dom::element args;
    // parser and args live in this frame because the element borrows the parser's memory. op has
    // to finish with args before returning.
    if (Window* window = target_window(call, context, args, parser)) op(call, *window, args);
  });
}

// Set by install_window_operations and used only by process|exit.
void (*g_quit)(int) = nullptr;

gboolean on_delete(GtkWidget* widget, GdkEvent*, gpointer data) {
  const Window& window = *static_cast<const Window*>(data);
  auto& hub = EventHub::instance();
  // When the page listens, the close becomes the page's event and the window stays as it is;
  // otherwise it is hidden. Returning TRUE stops GTK's default handling, so the window is never
  // destroyed either way.
  if (hub.has_listeners(window.label, kCloseRequested)) {
    hub.emit(window.label, kCloseRequested, "null", ServiceRegistry::instance().channel_send());
  } else {
    gtk_widget_hide(widget);
  }
  return TRUE;
}

}  // namespace

void attach_close_request(Window& window) {
  g_signal_connect(window.window, "delete-event", G_CALLBACK(on_delete), &window);
}

void install_window_operations(ServiceRegistry& registry, void (*quit)(int code)) {
  g_quit = quit;
  add_window_op(registry, "hide", [](const lib::CommandCall& call, Window& w, simdjson::dom::element&) {
    gtk_widget_hide(GTK_WIDGET(w.window));
    call.resolve("null");
  });
  add_window_op(registry, "show", [](const lib::CommandCall& call, Window& w, simdjson::dom::element&) {
    gtk_widget_show(GTK_WIDGET(w.window));
    call.resolve("null");
  });
  add_window_op(registry, "is_visible", [](const lib::CommandCall& call, Window& w, simdjson::dom::element&) {
    call.resolve(gtk_widget_get_visible(GTK_WIDGET(w.window)) ? "true" : "false");
  });
  add_window_op(registry, "set_always_on_top", [](const lib::CommandCall& call, Window& w, simdjson::dom::element& a) {
    bool value = false;
    // A missing or non-boolean value, such as the text "true", is rejected without touching the
    // window.
    if (a["value"].get_bool().get(value) != simdjson::SUCCESS) {
      call.reject_text("invalid args for plugin:window|set_always_on_top: expected a boolean \"value\"");
      return;
    }
    gtk_window_set_keep_above(w.window, value ? TRUE : FALSE);
    call.resolve("null");
  });
  // The answer reflects the global GTK settings, not the addressed window; the window is resolved
  // only so that an unknown label is still rejected.
  add_window_op(registry, "theme", [](const lib::CommandCall& call, Window&, simdjson::dom::element&) {
    call.resolve(window_prefers_dark() ? "\"dark\"" : "\"light\"");
  });
  add_window_op(registry, "title", [](const lib::CommandCall& call, Window& w, simdjson::dom::element&) {
    const char* title = gtk_window_get_title(w.window);
    call.resolve(json_text(title ? title : ""));
  });

  // The operations capture this reference, so the configuration it points into has to stay alive
  // as long as they can be called.
  const Identity& identity = app_config().identity;
  registry.set_operation("app", "name", [&identity](const lib::CommandCall& call, const OperationContext&) {
    call.resolve(json_text(identity.product_name));
  });
  registry.set_operation("app", "version", [&identity](const lib::CommandCall& call, const OperationContext&) {
    call.resolve(json_text(identity.version));
  });

  registry.set_operation("process", "exit", [](const lib::CommandCall& call, const OperationContext&) {
    simdjson::dom::parser parser;
    simdjson::dom::element args;
    int64_t code = 0;
    // Arguments that fail to parse, or have no "code", exit with 0. Only a "code" that is present
    // and not a whole number, such as 2.5 or "1", rejects the call.
    if (parser.parse(call.args_json()).get(args) == simdjson::SUCCESS) {
      if (auto c = args["code"]; c.error() == simdjson::SUCCESS && c.get_int64().get(code) != simdjson::SUCCESS) {
        call.reject_text("invalid args for plugin:process|exit: \"code\" must be a whole number");
        return;
      }
    }
    // The call is answered before the event loop is told to end.
    call.resolve("null");
    g_quit(static_cast<int>(code));
  });
}

}  // namespace bramblebox::shell::gtk
