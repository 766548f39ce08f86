/*
 * Decides whether windows are drawn dark and reports changes to the page. The chosen mode is kept
 * in g_mode. In automatic mode, apply_mode takes the portal's scheme when it names light or dark,
 * and otherwise GTK's own dark preference as read once at install; it writes the result into GTK's
 * prefer-dark setting. The portal is read once and then followed through its SettingChanged
 * signal. on_settings_changed watches GTK's prefer-dark and theme-name settings and emits the
 * theme event only when window_prefers_dark flips, with g_last_dark holding the value last
 * reported.
 */
#include "shell/gtk/theme_service.h"

#include <simdjson.h>

#include "shell/events.h"
#include "shell/gtk/compat.h"

namespace bramblebox::shell::gtk {
namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettingsInterface = "org.freedesktop.portal.Settings";
constexpr const char* kAppearance = "org.freedesktop.appearance";
constexpr const char* kColorScheme = "color-scheme";
// Long enough for a running portal to answer, short enough that start-up does
// not stall where none runs.
constexpr int kPortalTimeoutMs = 200;

// light and dark force GTK's preference whatever the portal or settings say; automatic follows the
// system.
enum class Mode { automatic, light, dark };

Mode g_mode = Mode::automatic;
// GTK's prefer-dark as read at install, before apply_mode first overwrites that same setting. It
// stands for the system's choice when the portal gives none.
gboolean g_gtk_prefers_dark = FALSE;
// Stays kNoColorScheme until the portal answers, or for good when no portal runs.
guint32 g_portal_scheme = kNoColorScheme;
// Lets a settings change that leaves the result the same send no event. For example, prefer-dark
// set while the theme name already ends in "-dark" changes nothing.
bool g_last_dark = false;

const char* mode_json(bool dark) { return dark ? "\"dark\"" : "\"light\""; }

// The portal wins when it has an opinion: a scheme of kPreferDark means dark even if GTK prefers
// light. kNoColorScheme falls back to GTK's value.
bool system_prefers_dark() {
  if (g_portal_scheme == kPreferDark) return true;
  if (g_portal_scheme == kPreferLight) return false;
  return g_gtk_prefers_dark;
}

void apply_mode() {
  // For example, mode light gives FALSE and dark gives TRUE. automatic with the portal at
  // kPreferLight gives FALSE.
  const gboolean dark = g_mode == Mode::automatic ? system_prefers_dark() : g_mode == Mode::dark;
  if (GtkSettings* s = gtk_settings_get_default()) g_object_set(s, "gtk-application-prefer-dark-theme", dark, nullptr);
}

// apply_mode's write to prefer-dark arrives here through the notify signal, so a set_theme change
// is reported the same way as a system one.
void on_settings_changed(GObject*, GParamSpec*, gpointer) {
  const bool dark = window_prefers_dark();
  if (dark == g_last_dark) return;
  g_last_dark = dark;
  // The event goes only to window "main".
  EventHub::instance().emit("main", kThemeChanged, mode_json(dark), ServiceRegistry::instance().channel_send());
}

// Asks the portal for the colour scheme: ReadOne where the portal has it, the
// older Read otherwise. Answers kNoColorScheme when no portal answers in time.
guint32 read_portal_scheme(GDBusConnection* bus) {
  // ReadOne is tried first. Only an UnknownMethod error moves on to Read; any other error, such as
  // a timeout or a missing portal, stops the loop at once and yields kNoColorScheme.
  for (const char* method : {"ReadOne", "Read"}) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus, kPortalName, kPortalPath, kSettingsInterface, method,
                                                  g_variant_new("(ss)", kAppearance, kColorScheme),
                                                  G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, kPortalTimeoutMs,
                                                  nullptr, &error);
    if (reply) {
      GVariant* value = nullptr;
      // The "(v)" format hands back a new reference to the inner value, released just below.
      g_variant_get(reply, "(v)", &value);
      const guint32 scheme = color_scheme_from_variant(value);
      g_variant_unref(value);
      g_variant_unref(reply);
      return scheme;
    }
    const bool try_older = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD);
    g_error_free(error);
    if (!try_older) break;
  }
  return kNoColorScheme;
}

void on_portal_setting_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                               GVariant* parameters, gpointer) {
  const gchar* name_space = nullptr;
  const gchar* key = nullptr;
  GVariant* value = nullptr;
  // The "&s" strings are borrowed from parameters, while "v" returns an owned value, unreffed at
  // the end of this handler.
  g_variant_get(parameters, "(&s&sv)", &name_space, &key, &value);
  if (g_strcmp0(name_space, kAppearance) == 0 && g_strcmp0(key, kColorScheme) == 0) {
    g_portal_scheme = color_scheme_from_variant(value);
    // Outside automatic mode the new scheme is only stored, so it takes effect on a later switch
    // back to "auto".
    if (g_mode == Mode::automatic) apply_mode();
  }
  g_variant_unref(value);
}

void watch_portal() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return;
  // Subscribed before the first read, so a change in between is not missed.
  // The connection stays open for the life of the program.
  g_dbus_connection_signal_subscribe(bus, kPortalName, kSettingsInterface, "SettingChanged", kPortalPath, kAppearance,
                                     G_DBUS_SIGNAL_FLAGS_NONE, on_portal_setting_changed, nullptr, nullptr);
  // This blocks start-up for at most two calls of up to kPortalTimeoutMs each.
  g_portal_scheme = read_portal_scheme(bus);
}

}  // namespace

guint32 color_scheme_from_variant(GVariant* value) {
  // Read wraps the value in one more variant than ReadOne does.
  if (value && g_variant_is_of_type(value, G_VARIANT_TYPE_VARIANT)) {
    // Recursion peels one wrapper per level, so variant(variant(uint32 1)) yields 1.
    GVariant* inner = g_variant_get_variant(value);
    const guint32 scheme = color_scheme_from_variant(inner);
    g_variant_unref(inner);
    return scheme;
  }
  if (!value || !g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) return kNoColorScheme;
  const guint32 scheme = g_variant_get_uint32(value);
  // Numbers other than kPreferDark and kPreferLight, such as 3, collapse to kNoColorScheme.
  return scheme == kPreferDark || scheme == kPreferLight ? scheme : kNoColorScheme;
}

bool window_prefers_dark() {
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return false;
  gboolean dark = FALSE;
  gchar* theme = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, "gtk-theme-name", &theme, nullptr);
  // A theme name such as "Adwaita-dark" counts as dark even when prefer-dark is FALSE.
  const bool named_dark = theme && g_str_has_suffix(theme, "-dark");
  g_free(theme);
  return dark || named_dark;
}

void install_theme_operations(ServiceRegistry& registry) {
  GtkSettings* settings = gtk_settings_get_default();
  if (settings) g_object_get(settings, "gtk-application-prefer-dark-theme", &g_gtk_prefers_dark, nullptr);
  watch_portal();
  // apply_mode runs before the notify handlers are connected, so its first write sends no event.
  // g_last_dark is taken afterwards, so the baseline already includes that write.
  apply_mode();
  if (settings) {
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
    // A missing, non-text or unknown "theme", for example "Dark", is rejected before any state
    // changes.
    if (parser.parse(call.args_json()).get(args) != simdjson::SUCCESS ||
        args["theme"].get_string().get(mode) != simdjson::SUCCESS ||
        (mode != "auto" && mode != "light" && mode != "dark")) {
      call.reject_text("invalid args for plugin:theme|set_theme: \"theme\" must be \"auto\", \"light\" or \"dark\"");
      return;
    }
    g_mode = mode == "auto" ? Mode::automatic : mode == "dark" ? Mode::dark : Mode::light;
    apply_mode();
    call.resolve("null");
  });
}

}  // namespace bramblebox::shell::gtk
