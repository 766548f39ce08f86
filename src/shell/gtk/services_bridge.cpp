/*
 * Connects the service layer to the GTK shell. install_service_operations wraps each entry of the
 * service and file operation tables so that it can open channels back to the calling window.
 * start_single_instance either hands this launch to a running copy and exits, or keeps a listener
 * that raises window "main" on later launches. create_tray keeps an icon whose click toggles that
 * window. The listener and tray callbacks queue their work through dispatch, so it runs on the
 * main loop.
 */
#include "shell/gtk/services_bridge.h"

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "lib/startup.h"
#include "shell/file_service.h"
#include "shell/gtk/compat.h"
#include "shell/gtk/main_thread.h"
#include "shell/gtk/windows.h"
#include "shell/services/app_paths.h"
#include "shell/services/service_calls.h"
#include "shell/services/single_instance.h"
#include "tray/tray.h"

namespace bramblebox::shell::gtk {

void install_service_operations(ServiceRegistry& registry) {
  for (std::span<const ServiceOperation> table : {service_operations(), file_operations()}) {
    for (const ServiceOperation& op : table) {
      registry.set_operation(op.service, op.operation,
                             [run = op.run](const lib::CommandCall& call, const OperationContext& context) {
                               // open maps a channel id, found under `key` in the call's
                               // arguments, to a function sending JSON to that channel of the
                               // calling window. open itself holds references to call and context,
                               // so it is usable only while run executes; the returned function
                               // copies what it needs.
                               OpenChannel open = [&call, &context](std::string_view key) -> std::optional<ChannelFn> {
                                 auto id = channel_id(call.args_json(), key);
                                 if (!id) return std::nullopt;
                                 return [send = context.send, label = context.window_label, channel = *id](
                                            std::string json) { send(label, channel, std::move(json)); };
                               };
                               run(call, open);
                             });
    }
  }
}

void start_single_instance(const std::vector<std::string>& args) {
  char cwd[PATH_MAX] = {};
  // When getcwd fails, for example on a path longer than PATH_MAX, the folder is sent empty and
  // start-up continues.
  Launch launch{args, getcwd(cwd, sizeof cwd) ? cwd : ""};
  auto started = SingleInstance::start(single_instance_socket_paths(kAppIdentifier), launch, [](Launch) {
    // The later launch's arguments and folder are not used: it only brings the window up.
    dispatch([] {
      Window* main = find_window("main");
      if (!main) lib::fatal("no main window");
      gtk_window_present(main->window);
    });
  });
  if (!started) {
    std::fprintf(stderr, "%s\n", started.error().c_str());
    return;
  }
  // _Exit ends the process at once, with status 0, without running static destructors or atexit
  // handlers.
  if (started->handed_over) std::_Exit(0);
  // The running copy listens for the rest of the process's life.
  static std::unique_ptr<SingleInstance> listener;
  // A function-static holder keeps the listener alive after this function returns.
  listener = std::move(started->listener);
}

void create_tray() {
  auto tray = tray::Tray::create([] {
    dispatch([] {
      Window* main = find_window("main");
      if (!main) return;
      if (gtk_widget_get_visible(GTK_WIDGET(main->window))) gtk_widget_hide(GTK_WIDGET(main->window));
      else gtk_window_present(main->window);
    });
  });
  if (!tray) {
    // Only a failure to decode the icon is fatal. Any other error just leaves the application
    // without a tray.
    if (tray.error().starts_with("Failed to decode the tray icon")) lib::fatal(tray.error());
    return;
  }
  // The icon stays for the life of the application.
  static std::unique_ptr<tray::Tray> kept;
  kept = std::move(*tray);
}

}  // namespace bramblebox::shell::gtk
