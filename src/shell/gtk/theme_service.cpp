#include "shell/gtk/theme_service.h"

#include <simdjson.h>

#include "shell/events.h"
#include "shell/gtk/compat.h"

namespace bramblebox::shell::gtk {
namespace {

gboolean g_system_prefers_dark = FALSE;
bool g_last_dark = false;

const char* mode_json(bool dark) { return dark ? "\"dark\"" : "\"light\""; }

void on_settings_changed(GObject*, GParamSpec*, gpointer) {
  const bool dark = window_prefers_dark();
  if (dark == g_last_dark) return;
  g_last_dark = dark;
  EventHub::instance().emit("main", kThemeChanged, mode_json(dark), ServiceRegistry::instance().channel_send());
}

}  // namespace

bool window_prefers_dark() {
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return false;
  gboolean dark = FALSE;
  gchar* theme = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, "gtk-theme-name", &theme, nullptr);
  const bool named_dark = theme && g_str_has_suffix(theme, "-dark");
  g_free(theme);
  return dark || named_dark;
}

void install_theme_operations(ServiceRegistry& registry) {
  GtkSettings* settings = gtk_settings_get_default();
  if (settings) {
    g_object_get(settings, "gtk-application-prefer-dark-theme", &g_system_prefers_dark, nullptr);
    g_signal_connect(settings, "notify::gtk-application-prefer-dark-theme", G_CALLBACK(on_settings_changed), nullptr);
    g_signal_connect(settings, "notify::gtk-theme-name", G_CALLBACK(on_settings_changed), nullptr);
  }
  g_last_dark = window_prefers_dark();

  registry.set_operation("theme", "get_theme", [](const lib::CommandCall& call, const OperationContext&) {
    call.resolve(mode_json(window_prefers_dark()));
  });
  registry.set_operation("theme", "set_theme", [](const lib::CommandCall& call, const OperationContext&) {
    simdjson::dom::parser parser;
    simdjson::dom::element args;
    std::string_view mode;
    if (parser.parse(call.args_json()).get(args) != simdjson::SUCCESS ||
        args["theme"].get_string().get(mode) != simdjson::SUCCESS ||
        (mode != "auto" && mode != "light" && mode != "dark")) {
      call.reject_text("invalid args for plugin:theme|set_theme: \"theme\" must be \"auto\", \"light\" or \"dark\"");
      return;
    }
    const gboolean dark = mode == "auto" ? g_system_prefers_dark : mode == "dark" ? TRUE : FALSE;
    if (GtkSettings* s = gtk_settings_get_default()) g_object_set(s, "gtk-application-prefer-dark-theme", dark, nullptr);
    call.resolve("null");
  });
}

}  // namespace bramblebox::shell::gtk
