#pragma once
#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "drive/result.h"
#include "lib/router.h"

namespace bramblebox::lib {

/// Stack size of the context builder thread: 8 MiB.
inline constexpr std::size_t kContextBuilderStack = 8u * 1024u * 1024u;

/// The shell's services in the order `run` registers them.
std::span<const std::string_view> service_order();

/// Where the shell hands every page call that passed its checks: route_call,
/// which sends service targets to the shell's service handler and every other
/// name to dispatch_command.
using CallHandler = void (*)(CommandCall call);

/// The setup hook: runs on the main thread once window "main" exists; an error
/// text ends the process.
using SetupHook = std::function<Result<void>()>;

/// What `run` needs from the desktop shell. Every member is called on the main
/// thread except build_context, which runs on the context builder thread.
class Shell {
 public:
  virtual ~Shell() = default;
  /// Builds the application context from the compiled-in configuration.
  virtual Result<void> build_context() = 0;
  /// Records one service under its id; nothing is set up yet.
  virtual void register_service(std::string_view id) = 0;
  virtual void install_call_handler(CallHandler handler) = 0;
  virtual void install_setup_hook(SetupHook hook) = 0;
  /// Builds the application (event loop, core services, set-up of every
  /// registered service in registration order).
  virtual Result<void> build() = 0;
  /// Runs the event loop: when it is ready the shell creates its windows and then
  /// calls the setup hook. Returns the loop's exit code.
  virtual int run_loop() = 0;
};

/// Reopens standard input, output and error on "/dev/null" when they are closed
/// and ignores the broken-pipe signal. Call first thing in the process entry.
void prepare_process();

/// Runs `work` on a new thread with a stack of `stack_size` bytes and waits for
/// it; fails when the thread cannot be started.
Result<void> run_on_thread_with_stack(std::size_t stack_size, const std::function<void()>& work);

/// Writes "MESSAGE" to standard error and ends the process at once (abort).
[[noreturn]] void fatal(std::string_view message);

/// The start-up sequence: the context on the context builder thread, the services
/// in `service_order()`, route_call (and so dispatch_command) and `setup`
/// installed, the application
/// built, the event loop run. Returns the loop's exit code for the process to
/// exit with; every start-up failure is fatal.
int run(Shell& shell, SetupHook setup);

}  // namespace bramblebox::lib
