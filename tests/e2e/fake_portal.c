/* A stand-in for the desktop portal's settings on the test's private session
 * bus: answers org.freedesktop.appearance color-scheme with the number given
 * on the command line, and for each number read as a line on standard input
 * takes it as the new scheme and announces it with SettingChanged. Prints
 * "ready" once it owns the portal's name; ends at the end of its input.
 * usage: fake_portal SCHEME [--without-read-one] */
#include <gio/gio.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* The object path and interface under which the Settings object is registered and from which
   SettingChanged is emitted; the bus name that is owned is given separately in main. */
static const char kPath[] = "/org/freedesktop/portal/desktop";
static const char kInterface[] = "org.freedesktop.portal.Settings";

/* The color-scheme value that both methods answer with. It is set from argv[1] and replaced by
   each number read on standard input. */
static guint32 scheme;
/* Set in main before the name is requested, so on_bus already sees the final choice of interface
   description. */
static gboolean with_read_one = TRUE;
/* Set in on_bus and used by on_input to emit the signal. */
static GDBusConnection* connection;
static GMainLoop* loop;

/* Both descriptions declare Read and SettingChanged, and only the first declares ReadOne. GDBus
   checks calls against the registered description, so with the flag off a ReadOne call is answered
   with an unknown-method error and never reaches method_call. */
static const char* interface_xml(void) {
  return with_read_one
             ? "<node><interface name='org.freedesktop.portal.Settings'>"
               "<method name='Read'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
               "<arg type='v' direction='out'/></method>"
               "<method name='ReadOne'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
               "<arg type='v' direction='out'/></method>"
               "<signal name='SettingChanged'><arg type='s'/><arg type='s'/><arg type='v'/></signal>"
               "</interface></node>"
             : "<node><interface name='org.freedesktop.portal.Settings'>"
               "<method name='Read'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
               "<arg type='v' direction='out'/></method>"
               "<signal name='SettingChanged'><arg type='s'/><arg type='s'/><arg type='v'/></signal>"
               "</interface></node>";
}

/* Serves every declared method, whether Read or ReadOne. Any namespace or key other than
   org.freedesktop.appearance / color-scheme gets the NotFound error. */
static void method_call(GDBusConnection* bus, const gchar* sender, const gchar* path, const gchar* interface,
                        const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  (void)bus, (void)sender, (void)path, (void)interface, (void)data;
  const gchar* name_space = NULL;
  const gchar* key = NULL;
  /* The &s formats borrow the strings from parameters rather than copying them; GDBus has already
     checked them against the two declared string inputs. */
  g_variant_get(parameters, "(&s&s)", &name_space, &key);
  if (strcmp(name_space, "org.freedesktop.appearance") != 0 || strcmp(key, "color-scheme") != 0) {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.portal.Error.NotFound",
                                               "Requested setting not found");
    return;
  }
  /* Example: with scheme 1, ReadOne replies (<uint32 1>) and Read replies (<<uint32 1>>). */
  GVariant* value = g_variant_new_uint32(scheme);
  /* Read wraps the value in one more variant, as the real portal does. */
  if (strcmp(method, "Read") == 0) value = g_variant_new_variant(value);
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
}

static const GDBusInterfaceVTable vtable = {method_call, NULL, NULL, {0}};

/* GDBus runs this once the connection exists and before the name is requested, so the object is in
   place before any client can see the name. */
static void on_bus(GDBusConnection* bus, const gchar* name, gpointer data) {
  (void)name, (void)data;
  connection = bus;
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(interface_xml(), NULL);
  /* The node holds a single interface. register_object takes its own reference to that interface,
     so unreffing the node afterwards is fine. */
  g_dbus_connection_register_object(bus, kPath, node->interfaces[0], &vtable, NULL, NULL, NULL);
  g_dbus_node_info_unref(node);
}

/* Tests wait for this line before they start talking to the portal. */
static void on_name(GDBusConnection* bus, const gchar* name, gpointer data) {
  (void)bus, (void)name, (void)data;
  printf("ready\n");
  fflush(stdout);
}

static void on_name_lost(GDBusConnection* bus, const gchar* name, gpointer data) {
  (void)bus, (void)name, (void)data;
  fprintf(stderr, "fake_portal: the portal's name could not be had\n");
  exit(1);
}

/* Handles one line per call. End of input or a read error quits the main loop and removes the
   watch, which ends the program. */
static gboolean on_input(GIOChannel* channel, GIOCondition condition, gpointer data) {
  (void)condition, (void)data;
  gchar* line = NULL;
  if (g_io_channel_read_line(channel, &line, NULL, NULL, NULL) != G_IO_STATUS_NORMAL) {
    g_main_loop_quit(loop);
    return G_SOURCE_REMOVE;
  }
  /* strtoul stops at the line feed, so "2\n" gives 2 and a line with no leading digits gives 0. */
  scheme = (guint32)strtoul(line, NULL, 10);
  g_free(line);
  g_dbus_connection_emit_signal(connection, NULL, kPath, kInterface, "SettingChanged",
                                g_variant_new("(ssv)", "org.freedesktop.appearance", "color-scheme",
                                              g_variant_new_uint32(scheme)),
                                NULL);
  /* Flushing before printing "changed" means the signal has left by the time a test reads that
     line. */
  g_dbus_connection_flush_sync(connection, NULL, NULL);
  printf("changed\n");
  fflush(stdout);
  return G_SOURCE_CONTINUE;
}

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: fake_portal SCHEME [--without-read-one]\n");
    return 2;
  }
  scheme = (guint32)strtoul(argv[1], NULL, 10);
  /* Only an exact "--without-read-one" in argv[2] turns ReadOne off; any other extra argument is
     ignored. */
  with_read_one = !(argc > 2 && strcmp(argv[2], "--without-read-one") == 0);
  loop = g_main_loop_new(NULL, FALSE);
  g_bus_own_name(G_BUS_TYPE_SESSION, "org.freedesktop.portal.Desktop", G_BUS_NAME_OWNER_FLAGS_NONE, on_bus, on_name,
                 on_name_lost, NULL, NULL);
  /* G_IO_HUP is watched as well, so closing the pipe still wakes on_input, where read_line reports
     end of file. */
  GIOChannel* input = g_io_channel_unix_new(0);
  g_io_add_watch(input, G_IO_IN | G_IO_HUP | G_IO_ERR, on_input, NULL);
  g_main_loop_run(loop);
  return 0;
}
