/*
 * Process start-up: prepare_process reopens any of descriptors 0 to 2 that are closed onto
 * /dev/null and ignores SIGPIPE. run builds the application context on a thread with a chosen
 * stack size and waits for it. It then registers the services in kServiceOrder's order, installs
 * route_call and the setup hook, builds the app and enters the event loop. Any failure before the
 * loop goes through fatal, which writes one line to standard error and aborts.
 */
#include "lib/startup.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>


namespace bramblebox::lib {
namespace {

constexpr std::array<std::string_view, 12> kServiceOrder{
    "positioner", "shell",  "global-shortcut", "process", "updater",         "notification",
    "dialog",     "os",     "fs",              "theme",   "prevent-default", "single-instance",
};

// Adapts the std::function to pthread's entry signature; the pointed-to function outlives the
// thread because the caller joins it.
void* thread_entry(void* arg) {
  (*static_cast<const std::function<void()>*>(arg))();
  return nullptr;
}

}  // namespace

std::span<const std::string_view> service_order() { return kServiceOrder; }

void prepare_process() {
  for (int fd = 0; fd <= 2; ++fd) {
    // Skips descriptors that are open, and those whose check failed for a reason other than EBADF.
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // open() takes the lowest free number, which is this one.
    const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    // When open returns another number, that descriptor is duplicated onto the wanted one and the
    // extra copy is closed.
    if (opened != -1 && opened != fd) {
      dup2(opened, fd);
      close(opened);
    }
  }
  // Ignoring SIGPIPE makes a write to a closed pipe or socket fail with EPIPE instead of ending
  // the process.
  signal(SIGPIPE, SIG_IGN);
}

Result<void> run_on_thread_with_stack(std::size_t stack_size, const std::function<void()>& work) {
  pthread_attr_t attr;
  // pthread functions return the error number instead of setting errno, so it is passed straight
  // to strerror.
  if (int e = pthread_attr_init(&attr)) return fail(std::strerror(e));
  int e = pthread_attr_setstacksize(&attr, stack_size);
  pthread_t thread;
  // The thread is created only if the stack size was accepted, and the attributes are destroyed on
  // either path.
  if (e == 0) e = pthread_create(&thread, &attr, thread_entry, const_cast<std::function<void()>*>(&work));
  pthread_attr_destroy(&attr);
  if (e != 0) return fail(std::strerror(e));
  // Joining before returning keeps any references the work captured valid for as long as it runs.
  pthread_join(thread, nullptr);
  return {};
}

void fatal(std::string_view message) {
  std::string line(message);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  std::abort();
}

int run(Shell& shell, SetupHook setup) {
  Result<void> built;
  // `built` is written on the builder thread and read only after the join inside
  // run_on_thread_with_stack.
  auto started = run_on_thread_with_stack(kContextBuilderStack, [&] { built = shell.build_context(); });
  if (!started) fatal("failed to spawn the context builder thread: " + started.error());
  if (!built) fatal("failed to build the application context: " + built.error());

  for (std::string_view id : service_order()) shell.register_service(id);
  shell.install_call_handler(&route_call);
  shell.install_setup_hook(std::move(setup));

  if (auto app = shell.build(); !app) fatal("error while running the application: " + app.error());
  return shell.run_loop();
}

}  // namespace bramblebox::lib
