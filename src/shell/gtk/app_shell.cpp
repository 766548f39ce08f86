/*
 * Runs the GTK desktop shell through a fixed sequence of calls. build_context loads the
 * application context, and register_service and the install methods store service ids and hooks.
 * build reads context_ and call_handler_, so it must come after those calls: it opens GTK, fills
 * the process-wide ServiceRegistry with the core services and their operations, routes service
 * calls to it and prepares the shared window factory. run_loop queues on_loop_ready and enters
 * gtk_main; windows are created and the setup hook runs only once the loop is running. quit sets a
 * file-level exit code that run_loop returns.
 */
#include "shell/gtk/app_shell.h"

#include "lib/router.h"
#include "shell/events.h"
#include "shell/gtk/channel.h"
#include "shell/gtk/compat.h"
#include "shell/gtk/dialog_service.h"
#include "shell/gtk/open_service.h"
#include "shell/gtk/scheme.h"
#include "shell/gtk/services_bridge.h"
#include "shell/gtk/theme_service.h"
#include "shell/gtk/window_service.h"
#include "shell/gtk/windows.h"
#include "shell/service_registry.h"

namespace bramblebox::shell::gtk {
namespace {

// Services the shell itself adds when the application is built.
constexpr std::string_view kCoreServices[] = {"app",  "event",   "image",     "menu",    "path",
                                              "resources", "tray", "webview", "window"};

// Stays 0 unless quit sets it before the loop ends.
int g_exit_code = 0;
// Filled once by build and used by on_loop_ready to create every window.
WindowFactory g_factory;

// Answers the automation session's request for a view with the existing view of window "main", or
// null when it is absent.
WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer) {
  Window* main = find_window("main");
  return main ? main->view : nullptr;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  const Identity& identity = app_config().identity;
  WebKitApplicationInfo* info = webkit_application_info_new();
  const std::string name(identity.product_name);
  webkit_application_info_set_name(info, name.c_str());
  unsigned major = 0, minor = 0, micro = 0;
  // "1.4.2" gives 1, 4, 2; fields sscanf cannot read stay 0, so "2.0" gives 2, 0, 0.
  std::sscanf(std::string(identity.version).c_str(), "%u.%u.%u", &major, &minor, &micro);
  webkit_application_info_set_version(info, major, minor, micro);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), nullptr);
}

}  // namespace

AppShell::AppShell(ShellOptions options) : options_(options) {}

// On failure context_ keeps its default value.
Result<void> AppShell::build_context() {
  auto context = build_app_context();
  if (!context) return fail(context.error());
  context_ = *context;
  return {};
}

// Adds the id to the process-wide registry directly, so this works before build.
void AppShell::register_service(std::string_view id) { ServiceRegistry::instance().add(id); }

void AppShell::install_call_handler(lib::CallHandler handler) { call_handler_ = handler; }

void AppShell::install_setup_hook(lib::SetupHook hook) { setup_ = std::move(hook); }

Result<void> AppShell::build() {
  // A later launch hands over and ends here, before any window exists.
  start_single_instance(options_.args);
  // Fails with a refusal text when no display can be opened, before any service is registered.
  if (!gtk_init_check(nullptr, nullptr)) return fail("failed to initialise GTK: no display could be opened");

  auto& registry = ServiceRegistry::instance();
  for (auto id : kCoreServices) registry.add(id);
  registry.set_channel_send(&send_to_channel);
  EventHub::instance().install_operations(registry);
  install_window_operations(registry, &AppShell::quit);
  install_dialog_operations(registry);
  install_theme_operations(registry);
  install_open_operation(registry);
  install_service_operations(registry);
  // Calls to services go to the registry; set_call_handler hands the channel the handler stored at
  // this moment, so a handler installed after build never reaches the channel.
  lib::set_service_handler([](lib::CommandCall& call) { return ServiceRegistry::instance().handle(call); });
  set_call_handler(call_handler_);

  g_factory.web_context = webkit_web_context_get_default();
  g_factory.automation = options_.automation;
  g_factory.icon_rgba = context_.window_icon;
  g_factory.icon_size = kWindowIconSize;
  register_app_scheme(g_factory.web_context);
  // Automation is switched on only when the --automation option asks for it.
  if (options_.automation) {
    webkit_web_context_set_automation_allowed(g_factory.web_context, TRUE);
    g_signal_connect(g_factory.web_context, "automation-started", G_CALLBACK(on_automation_started), nullptr);
  }
  return {};
}

void AppShell::on_loop_ready() {
  for (const WindowConfig& config : context_.config->windows) {
    // Windows configured with create false are skipped; created windows that are not visible stay
    // hidden.
    if (!config.create) continue;
    Window& window = create_window(g_factory, config);
    if (config.visible) gtk_widget_show(GTK_WIDGET(window.window));
  }
  // The configuration must create a window named "main"; the setup hook runs only after the
  // windows exist, so it can find them.
  if (!find_window("main")) lib::fatal("Failed to setup app: no main window");
  if (setup_) {
    if (auto done = setup_(); !done)
      lib::fatal("Failed to setup app: error encountered during setup hook: " + done.error());
  }
}

int AppShell::run_loop() {
  // High priority makes this run before default-priority sources, and returning G_SOURCE_REMOVE
  // makes it run once; `this` must outlive the loop.
  g_idle_add_full(
      G_PRIORITY_HIGH,
      [](gpointer self) -> gboolean {
        static_cast<AppShell*>(self)->on_loop_ready();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
  gtk_main();
  return g_exit_code;
}

void AppShell::quit(int code) {
  g_exit_code = code;
  gtk_main_quit();
}

// Before focusing, this registers an "autostart" service, runs install_service_operations again
// after that addition and creates the tray; all of this happens even when there is no main window.
Result<void> focus_main_window() {
  // Launch at login comes with the setup hook.
  ServiceRegistry::instance().add("autostart");
  install_service_operations(ServiceRegistry::instance());
  create_tray();
  Window* main = find_window("main");
  if (!main) return fail("no main window");
  gtk_window_present(main->window);
  return {};
}

}  // namespace bramblebox::shell::gtk
