#pragma once
#include <string>
#include <vector>

#include "lib/startup.h"
#include "shell/context.h"

namespace bramblebox::shell::gtk {

/// Options of the program taken from its command line.
struct ShellOptions {
  /// Allow WebKitWebDriver to drive window "main" (flag --automation).
  bool automation = false;
  /// The command line as given, program name first (handed to a running copy).
  std::vector<std::string> args;
};

/// The desktop shell on GTK 3 and WebKitGTK: builds the application context,
/// keeps the services registered with it, and runs the GTK main loop on the
/// main thread. One per process.
class AppShell final : public lib::Shell {
 public:
  explicit AppShell(ShellOptions options);

  Result<void> build_context() override;
  void register_service(std::string_view id) override;
  void install_call_handler(lib::CallHandler handler) override;
  void install_setup_hook(lib::SetupHook hook) override;
  Result<void> build() override;
  int run_loop() override;

  /// Ends the event loop; run_loop then answers `code`. Main thread.
  static void quit(int code);

 private:
  void on_loop_ready();

  ShellOptions options_;
  AppContext context_;
  lib::CallHandler call_handler_ = nullptr;
  lib::SetupHook setup_;
};

/// The minimal setup hook: gives window "main" the focus; fails with "no main
/// window" when it does not exist.
Result<void> focus_main_window();

}  // namespace bramblebox::shell::gtk
