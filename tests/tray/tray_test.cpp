/*
 * Tests the tray: the embedded icon's PNG header and decoded pixels, the refusal of damaged, cut
 * or foreign images, and the registration of a status notifier item on the session bus. A global
 * environment starts a private dbus-daemon and points DBUS_SESSION_BUS_ADDRESS at it before any
 * test runs, so both the tray and the Watcher connect there. The Watcher owns the watcher name on
 * its own connection and thread, and records the name of the item that registers. The tests then
 * read that item's properties and call its methods to check that only Activate reaches the click
 * callback.
 */
#include "tray/tray.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>

#include "tray/png_decode.h"

namespace bramblebox::tray {
namespace {

using namespace std::chrono_literals;

// Byte offsets follow the PNG header layout. After the 8-byte signature and the IHDR length and
// type, width and height take 4 bytes each. Bit depth then sits at offset 24, colour type at 25
// and interlace at 28. 33 bytes cover the signature plus the complete IHDR chunk.
TEST(TrayIcon, EmbeddedImageIsGreyscaleWithAlphaAndDecodes) {
  std::string_view png = tray_icon_png();
  ASSERT_GT(png.size(), 33u);
  EXPECT_EQ(static_cast<unsigned char>(png[24]), 8) << "bit depth";
  EXPECT_EQ(static_cast<unsigned char>(png[25]), 4) << "colour type: greyscale with alpha";
  EXPECT_EQ(static_cast<unsigned char>(png[28]), 0) << "not interlaced";
  auto image = decode_png(png);
  ASSERT_TRUE(image.has_value()) << image.error();
  EXPECT_EQ(image->width, 64);
  EXPECT_EQ(image->height, 64);
  // The decoder yields 4 bytes per pixel with alpha first, so a 64 by 64 icon needs 64*64*4 =
  // 16384 bytes.
  ASSERT_EQ(image->argb.size(), 64u * 64u * 4u);
  size_t clear = 0, opaque = 0;
  for (size_t i = 0; i < image->argb.size(); i += 4) {
    // A greyscale source must expand to equal red, green and blue bytes in every pixel.
    EXPECT_EQ(image->argb[i + 1], image->argb[i + 2]);
    EXPECT_EQ(image->argb[i + 2], image->argb[i + 3]);
    unsigned char alpha = image->argb[i];
    clear += alpha == 0;
    opaque += alpha == 255;
  }
  // The icon must have both fully transparent and fully opaque pixels; an all-clear or all-solid
  // image fails here.
  EXPECT_GT(clear, 0u);
  EXPECT_GT(opaque, 0u);
}

TEST(TrayIcon, DamagedImageIsRefused) {
  std::string png(tray_icon_png());
  std::string damaged = png;
  // Offset 40 lies past the 33 bytes of signature and header chunk, so this flips one bit in the
  // data after the header. The error text must start with the fixed prefix.
  damaged[40] ^= 0x10;
  auto broken = decode_png(damaged);
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().rfind("Failed to decode the tray icon: ", 0), 0u);
  // An image cut in half, and text that is not a PNG, are refused as well.
  EXPECT_FALSE(decode_png(png.substr(0, png.size() / 2)).has_value());
  EXPECT_FALSE(decode_png("not a png").has_value());
}

/// A private session bus for this test program, so no real desktop is touched.
class PrivateBus : public ::testing::Environment {
 public:
  // dbus-daemon prints its address as its first line, so reading up to the newline also waits
  // until the daemon is ready.
  void SetUp() override {
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    pid_ = fork();
    if (pid_ == 0) {
      // The child's standard output goes into the pipe; the read end is closed because only the
      // parent reads.
      dup2(out[1], 1);
      close(out[0]);
      execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--print-address", (char*)nullptr);
      // If exec fails, the child exits with 127 and no address is printed, so the assertion below
      // fails.
      _exit(127);
    }
    // Closing the parent's write end lets read see end of file if the daemon dies without
    // printing.
    close(out[1]);
    std::string address;
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') address.push_back(c);
    close(out[0]);
    ASSERT_FALSE(address.empty()) << "dbus-daemon did not start";
    // Overwriting the variable before any test runs means neither the tray nor the Watcher can
    // reach the user's own session bus.
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  }
  void TearDown() override {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }

 private:
  pid_t pid_ = -1;
};

// Registering at static initialisation puts the environment in place before the tests start; gtest
// takes ownership of the object.
const auto* const kBus = ::testing::AddGlobalTestEnvironment(new PrivateBus);

/// A minimal StatusNotifierWatcher on its own connection and thread.
class Watcher {
 public:
  // Runs its own GMainContext on a dedicated thread, so incoming method calls are served while the
  // test thread blocks in synchronous calls.
  Watcher() {
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    std::promise<void> ready;
    auto started = ready.get_future();
    // `ready` is captured by reference; the constructor waits on `started` before it returns, so
    // the promise outlives its use.
    thread_ = std::thread([this, &ready] {
      // Making the context this thread's default binds the new connection's dispatching to this
      // loop.
      g_main_context_push_thread_default(context_);
      // A fresh connection, rather than the shared session bus, so it is served only by this
      // thread; with null error arguments, connection_ is null on failure.
      connection_ = g_dbus_connection_new_for_address_sync(
          std::getenv("DBUS_SESSION_BUS_ADDRESS"),
          GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                               G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, nullptr);
      node_ = g_dbus_node_info_new_for_xml(
          "<node><interface name='org.kde.StatusNotifierWatcher'><method name='RegisterStatusNotifierItem'>"
          "<arg type='s' direction='in'/></method></interface></node>",
          nullptr);
      // The vtable is static because the registration keeps a pointer to it for as long as the
      // object is exported.
      static const GDBusInterfaceVTable vtable = {on_method, nullptr, nullptr, {}};
      g_dbus_connection_register_object(connection_, "/StatusNotifierWatcher", node_->interfaces[0], &vtable, this,
                                        nullptr, nullptr);
      // The name is requested only after the object is exported, so an item that registers as soon
      // as the name appears reaches a working method.
      GVariant* reply = g_dbus_connection_call_sync(
          connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
          g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
          nullptr);
      if (reply) g_variant_unref(reply);
      // The test thread is released only once the name request has been answered.
      ready.set_value();
      // Runs until the destructor's idle callback quits the loop; cleanup then happens on this
      // same thread.
      g_main_loop_run(loop_);
      g_object_unref(connection_);
      g_dbus_node_info_unref(node_);
      g_main_context_pop_thread_default(context_);
    });
    started.wait();
  }
  ~Watcher() {
    // The quit is sent as an idle source on the Watcher's own context, so it runs on the Watcher
    // thread. The loop and context are released only after the join, when nothing uses them any
    // more.
    GSource* stop = g_idle_source_new();
    g_source_set_callback(
        stop, [](gpointer loop) -> gboolean { return g_main_loop_quit(static_cast<GMainLoop*>(loop)), FALSE; },
        loop_, nullptr);
    g_source_attach(stop, context_);
    g_source_unref(stop);
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }

  /// Waits for an item to register; answers its bus name and the sender.
  std::string wait_for_item() {
    std::unique_lock lock(mutex_);
    // Waits for up to 10 seconds; on timeout it returns an empty string, which fails the caller's
    // comparison.
    changed_.wait_for(lock, 10s, [&] { return !item_.empty(); });
    return item_;
  }

  // Returns the unwrapped property value, which the caller must unref. It returns null on a call
  // error, or when no reply comes within 5000 ms; G_VARIANT_TYPE("(v)") makes any other reply type
  // fail too.
  GVariant* get(const std::string& item, const char* property) {
    GVariant* reply = g_dbus_connection_call_sync(
        connection_, item.c_str(), "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.kde.StatusNotifierItem", property), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (!reply) return nullptr;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    g_variant_unref(reply);
    return value;
  }

  // The floating args are consumed by the call. The result is true whenever any reply arrived,
  // including an empty one.
  bool call(const std::string& item, const char* method, GVariant* args) {
    GVariant* reply = g_dbus_connection_call_sync(connection_, item.c_str(), "/StatusNotifierItem",
                                                  "org.kde.StatusNotifierItem", method, args, nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (reply) g_variant_unref(reply);
    return reply != nullptr;
  }

 private:
  // "&s" borrows a pointer into args, so the name is copied into item_ under the mutex before args
  // goes away; waiters are then woken.
  static void on_method(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* args,
                        GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<Watcher*>(data);
    const char* name = nullptr;
    g_variant_get(args, "(&s)", &name);
    {
      std::lock_guard lock(self->mutex_);
      self->item_ = name;
    }
    self->changed_.notify_all();
    // A null value sends an empty reply.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  GMainContext* context_;
  GMainLoop* loop_;
  GDBusConnection* connection_ = nullptr;
  GDBusNodeInfo* node_ = nullptr;
  std::thread thread_;
  // mutex_ guards item_, which on_method writes on the Watcher thread and wait_for_item reads on
  // the test thread.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string item_;
};

TEST(Tray, ItemRegistersAndOnlyActivateToggles) {
  Watcher watcher;
  std::atomic<int> clicks = 0;
  // The callback runs on a thread other than the test thread, so the counter is atomic.
  auto tray = Tray::create([&] { ++clicks; });
  ASSERT_TRUE(tray.has_value()) << tray.error();
  std::string item = watcher.wait_for_item();
  // The name the item registered with must be the tray's own bus name.
  ASSERT_EQ(item, (*tray)->bus_name());

  GVariant* id = watcher.get(item, "Id");
  ASSERT_TRUE(id);
  EXPECT_STREQ(g_variant_get_string(id, nullptr), "tray");
  g_variant_unref(id);

  GVariant* tooltip = watcher.get(item, "ToolTip");
  ASSERT_TRUE(tooltip);
  const char* title = nullptr;
  // The tooltip's child 2 is its title string.
  g_variant_get_child(tooltip, 2, "&s", &title);
  EXPECT_STREQ(title, "Bramblebox");
  g_variant_unref(tooltip);

  GVariant* pixmaps = watcher.get(item, "IconPixmap");
  ASSERT_TRUE(pixmaps);
  ASSERT_EQ(g_variant_n_children(pixmaps), 1u);
  gint32 width = 0, height = 0;
  GVariant* bytes = nullptr;
  // IconPixmap holds exactly one entry of (width, height, bytes) for the 64 by 64 image, at 4
  // bytes per pixel.
  g_variant_get_child(pixmaps, 0, "(ii@ay)", &width, &height, &bytes);
  EXPECT_EQ(width, 64);
  EXPECT_EQ(height, 64);
  EXPECT_EQ(g_variant_n_children(bytes), 64u * 64u * 4u);
  g_variant_unref(bytes);
  g_variant_unref(pixmaps);

  GVariant* is_menu = watcher.get(item, "ItemIsMenu");
  ASSERT_TRUE(is_menu);
  EXPECT_FALSE(g_variant_get_boolean(is_menu));
  g_variant_unref(is_menu);

  // Right click, middle click and scrolling do nothing.
  EXPECT_TRUE(watcher.call(item, "ContextMenu", g_variant_new("(ii)", 1, 1)));
  // Each call gets a reply, but none of them may invoke the callback.
  EXPECT_TRUE(watcher.call(item, "SecondaryActivate", g_variant_new("(ii)", 1, 1)));
  EXPECT_TRUE(watcher.call(item, "Scroll", g_variant_new("(is)", 1, "vertical")));
  // The item serves one call at a time, so after this answer the calls above are done.
  GVariant* again = watcher.get(item, "Id");
  if (again) g_variant_unref(again);
  EXPECT_EQ(clicks.load(), 0);

  // Each Activate adds exactly one click; the Get that follows ensures the call has been served
  // before the count is read.
  EXPECT_TRUE(watcher.call(item, "Activate", g_variant_new("(ii)", 10, 10)));
  again = watcher.get(item, "Id");
  if (again) g_variant_unref(again);
  EXPECT_EQ(clicks.load(), 1);
  EXPECT_TRUE(watcher.call(item, "Activate", g_variant_new("(ii)", 10, 10)));
  again = watcher.get(item, "Id");
  if (again) g_variant_unref(again);
  EXPECT_EQ(clicks.load(), 2);
}

// The tray is created while no watcher owns the name; creation must still succeed, and the item
// must register once the Watcher appears.
TEST(Tray, RunsWithoutATrayHostAndRegistersWhenOneAppears) {
  auto tray = Tray::create([] {});
  ASSERT_TRUE(tray.has_value()) << tray.error();
  Watcher watcher;
  EXPECT_EQ(watcher.wait_for_item(), (*tray)->bus_name());
}

}  // namespace
}  // namespace bramblebox::tray
