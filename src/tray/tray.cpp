/*
 * Shows the application as a StatusNotifierItem on the session bus, served from a dedicated thread
 * that has its own GMainContext. create() decodes the icon, builds the context and loop, and
 * starts the thread on serve(). It then blocks on a promise until the connection, the object
 * export and the name request have succeeded or failed. On success serve() registers with the
 * watcher whenever the watcher appears and runs the loop. The destructor queues a quit on that
 * loop and joins the thread, after which serve() undoes its steps in reverse order.
 */
#include "tray/tray.h"

#include <gio/gio.h>
#include <unistd.h>

#include <future>
#include <string>
#include <thread>

#include "tray/png_decode.h"

namespace bramblebox::tray {
namespace {

// This is the object path the item is exported at; the interface registered there is the first and
// only interface in kIntrospection.
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";

constexpr const char* kIntrospection = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

}  // namespace

// create() fills the callback, the icon, the context and the loop before the thread starts;
// serve() sets the bus fields and `name` on the tray thread, and `name` is set before the promise
// is fulfilled.
struct Tray::State {
  std::function<void()> on_activate;
  Image icon;
  std::string name;
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  GDBusConnection* connection = nullptr;
  GDBusNodeInfo* node = nullptr;
  guint object = 0;
  guint watch = 0;
  std::thread thread;

  // Builds an a(iiay) array that holds the decoded icon, or an empty array when `with_icon` is
  // false; the empty form is used for the overlay, the attention icon and the tooltip image.
  GVariant* pixmaps(bool with_icon) const {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
    if (with_icon) {
      GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, icon.argb.data(), icon.argb.size(), 1);
      g_variant_builder_add(&builder, "(ii@ay)", icon.width, icon.height, bytes);
    }
    return g_variant_builder_end(&builder);
  }

  // Answers each property Get with a freshly built value; the `ends_with("Name")` fallback gives
  // an empty string for IconName, OverlayIconName, AttentionIconName and AttentionMovieName, so
  // the image is given only as pixels, and an unlisted name gets nullptr.
  GVariant* property(const char* name) const {
    std::string_view p = name;
    if (p == "Category") return g_variant_new_string("ApplicationStatus");
    if (p == "Id") return g_variant_new_string("tray");
    if (p == "Title") return g_variant_new_string("Bramblebox");
    if (p == "Status") return g_variant_new_string("Active");
    if (p == "WindowId") return g_variant_new_int32(0);
    if (p == "IconPixmap") return pixmaps(true);
    if (p == "OverlayIconPixmap" || p == "AttentionIconPixmap") return pixmaps(false);
    if (p == "ToolTip") return g_variant_new("(s@a(iiay)ss)", "", pixmaps(false), "Bramblebox", "");
    if (p == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    if (p == "Menu") return g_variant_new_object_path("/NO_DBUSMENU");
    if (p.ends_with("Name")) return g_variant_new_string("");
    return nullptr;
  }

  static void on_method(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant*,
                        GDBusMethodInvocation* invocation, gpointer data) {
    auto* s = static_cast<State*>(data);
    // The empty reply is sent before `on_activate` runs, so the caller does not wait on the
    // callback.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    // Only a left click acts; the secondary click, the menu request and scrolling do nothing.
    if (std::string_view(method) == "Activate" && s->on_activate) s->on_activate();
  }

  static GVariant* on_get(GDBusConnection*, const char*, const char*, const char*, const char* name, GError**,
                          gpointer data) {
    return static_cast<State*>(data)->property(name);
  }

  // GDBus calls this when the watcher name gains an owner, so the item registers again each time a
  // watcher appears; the call passes no reply handler, so its result is never read.
  static void on_watcher(GDBusConnection* connection, const char*, const char*, gpointer data) {
    auto* s = static_cast<State*>(data);
    g_dbus_connection_call(connection, kWatcherName, "/StatusNotifierWatcher", kWatcherName,
                           "RegisterStatusNotifierItem", g_variant_new("(s)", s->name.c_str()), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
  }

  // Runs on the tray thread: connects, exports and serves until stopped.
  void serve(std::promise<Result<void>>& ready) {
    // Pushing the context makes the bus connection's callbacks and the name watch dispatch on this
    // thread's loop.
    g_main_context_push_thread_default(context);
    GError* error = nullptr;
    connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    Result<void> outcome;
    if (connection) {
      node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
      // The vtable is static because it has to outlive the registration; without a set_property
      // entry, every property is read-only.
      static const GDBusInterfaceVTable vtable = {on_method, on_get, nullptr, {}};
      object = g_dbus_connection_register_object(connection, kItemPath, node->interfaces[0], &vtable, this, nullptr,
                                                 &error);
    }
    if (object != 0) {
      // The name is made unique per process by the process id.
      name = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1";
      // The reply's contents are not inspected; only an error from the call itself counts as a
      // failure.
      GVariant* reply = g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                    "org.freedesktop.DBus", "RequestName",
                                                    g_variant_new("(su)", name.c_str(), 4u), nullptr,
                                                    G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
      if (reply) g_variant_unref(reply);
    }
    // Each step runs only if the one before it succeeded, so `error` holds the first failure among
    // connecting, registering and requesting the name.
    if (error) {
      outcome = std::unexpected(std::string("Failed to create the tray icon: ") + error->message);
      g_error_free(error);
    } else {
      watch = g_bus_watch_name_on_connection(connection, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE, on_watcher,
                                             nullptr, this, nullptr);
    }
    // `ok` is read before `outcome` is moved; after set_value, create() may return and destroy
    // `ready`, so the promise is not touched again.
    bool ok = outcome.has_value();
    ready.set_value(std::move(outcome));
    // The loop runs only on success and returns when the destructor's idle source quits it.
    if (ok) g_main_loop_run(loop);
    // Cleanup runs in reverse order of setup; on the failure path `watch` is 0, but `object` may
    // already be registered if only RequestName failed.
    if (watch) g_bus_unwatch_name(watch);
    if (object) g_dbus_connection_unregister_object(connection, object);
    // The name is released only when `ok` is true, since only then did RequestName finish without
    // an error.
    if (ok) {
      GVariant* released = g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                       "org.freedesktop.DBus", "ReleaseName",
                                                       g_variant_new("(s)", name.c_str()), nullptr,
                                                       G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
      if (released) g_variant_unref(released);
    }
    if (node) g_dbus_node_info_unref(node);
    if (connection) {
      // Flushing sends any outgoing messages still queued before the last reference to the
      // connection is dropped.
      g_dbus_connection_flush_sync(connection, nullptr, nullptr);
      g_object_unref(connection);
    }
    g_main_context_pop_thread_default(context);
  }
};

Tray::Tray() : state_(std::make_unique<State>()) {}

// A failure to decode the icon is returned before any GLib object or thread exists.
Result<std::unique_ptr<Tray>> Tray::create(std::function<void()> on_activate) {
  auto icon = decode_png(tray_icon_png());
  if (!icon) return std::unexpected(icon.error());
  std::unique_ptr<Tray> tray(new Tray());
  State& s = *tray->state_;
  s.on_activate = std::move(on_activate);
  s.icon = std::move(*icon);
  s.context = g_main_context_new();
  s.loop = g_main_loop_new(s.context, FALSE);
  std::promise<Result<void>> ready;
  auto started = ready.get_future();
  // The lambda holds references into this frame; that is sound because `started.get()` blocks
  // until serve() has fulfilled the promise, and serve() touches `ready` no more after that.
  s.thread = std::thread([&s, &ready] { s.serve(ready); });
  auto outcome = started.get();
  // On failure the Tray is destroyed here, and its destructor joins a thread that has already left
  // serve().
  if (!outcome) return std::unexpected(outcome.error());
  return tray;
}

Tray::~Tray() {
  State& s = *state_;
  // An idle source runs inside the loop, so the quit cannot come before the loop runs.
  GSource* stop = g_idle_source_new();
  g_source_set_callback(
      stop,
      [](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      s.loop, nullptr);
  // Attaching to the tray's context makes the quit run on the tray thread, inside its loop.
  g_source_attach(stop, s.context);
  g_source_unref(stop);
  // The join waits for serve() to unexport the item and release the name, so the loop and the
  // context may be unreferenced only after it.
  if (s.thread.joinable()) s.thread.join();
  g_main_loop_unref(s.loop);
  g_main_context_unref(s.context);
}

// Only a successful create() hands out a Tray, so the name is set by the time this can be called.
const std::string& Tray::bus_name() const { return state_->name; }

}  // namespace bramblebox::tray
