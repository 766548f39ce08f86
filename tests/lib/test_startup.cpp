/*
 * Tests the startup sequence run(shell, setup) against RecordingShell, a fake Shell that logs each
 * call. The checks are the exact order of context, service registration, call handler, setup hook,
 * build and loop; that the context is built on another thread with a large stack; and that context
 * or build failures end the process with a message. They also cover run_on_thread_with_stack, and
 * prepare_process inside a forked child so the test process keeps its streams and signals.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "lib/router.h"
#include "lib/startup.h"

using namespace bramblebox;
using namespace bramblebox::lib;

namespace {

/// Records what `run` asks of the shell, in order.
class RecordingShell : public Shell {
 public:
  std::vector<std::string> steps;
  // Stack size of the thread that ran build_context; it stays 0 if the attributes cannot be read.
  std::size_t builder_stack = 0;
  bool builder_on_other_thread = false;
  CallHandler handler = nullptr;
  SetupHook hook;
  Result<void> build_result;
  Result<void> context_result;
  int exit_code = 0;

  Result<void> build_context() override {
    steps.push_back("context");
    pthread_attr_t attr;
    // pthread_getattr_np is a GNU extension that reports the calling thread's real stack size.
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
      pthread_attr_getstacksize(&attr, &builder_stack);
      pthread_attr_destroy(&attr);
    }
    // main_thread is set when the shell is constructed on the test thread, so a mismatch shows run
    // moved build_context to another thread.
    builder_on_other_thread = !pthread_equal(pthread_self(), main_thread);
    return context_result;
  }
  void register_service(std::string_view id) override { steps.push_back("service " + std::string(id)); }
  void install_call_handler(CallHandler h) override {
    handler = h;
    steps.push_back("call handler");
  }
  void install_setup_hook(SetupHook h) override {
    hook = std::move(h);
    steps.push_back("setup hook");
  }
  Result<void> build() override {
    steps.push_back("build");
    return build_result;
  }
  int run_loop() override {
    steps.push_back("loop");
    if (hook) {
      // A failing setup hook makes the loop return 99 instead of exit_code, which a test expecting
      // the loop's code would notice.
      if (auto done = hook(); !done) return 99;
    }
    return exit_code;
  }

  pthread_t main_thread = pthread_self();
};

}  // namespace

TEST(Startup, RunsTheStepsInOrderAndExitsWithTheLoopsCode) {
  RecordingShell shell;
  shell.exit_code = 7;
  bool setup_ran = false;
  // The setup returns an empty Result<void>, that is success, so the loop's code 7 comes back
  // unchanged.
  EXPECT_EQ(run(shell, [&]() -> Result<void> {
              setup_ran = true;
              return {};
            }),
            7);
  const std::vector<std::string> expected{
      "context",
      "service positioner",
      "service shell",
      "service global-shortcut",
      "service process",
      "service updater",
      "service notification",
      "service dialog",
      "service os",
      "service fs",
      "service theme",
      "service prevent-default",
      "service single-instance",
      "call handler",
      "setup hook",
      "build",
      "loop",
  };
  EXPECT_EQ(shell.steps, expected);
  EXPECT_TRUE(setup_ran);
  // The installed handler must be the router's route_call itself.
  EXPECT_EQ(shell.handler, &route_call);
  EXPECT_TRUE(shell.builder_on_other_thread);
  EXPECT_GE(shell.builder_stack, kContextBuilderStack);
  // The required builder stack is 8 MiB, that is 8 × 1024 × 1024 bytes.
  EXPECT_EQ(kContextBuilderStack, 8388608u);
}

TEST(StartupDeathTest, FailuresAreFatalWithTheirMessage) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Each failure kills the process; the regex matches stderr, where the message is prefixed by the
  // step that failed.
  EXPECT_DEATH(
      {
        RecordingShell shell;
        shell.context_result = fail("no window \"main\"");
        run(shell, nullptr);
      },
      "failed to build the application context: no window \"main\"");
  EXPECT_DEATH(
      {
        RecordingShell shell;
        shell.build_result = fail("cannot open display");
        run(shell, nullptr);
      },
      "error while running the application: cannot open display");
}

TEST(Startup, ThreadWithStackRunsTheWorkAndWaits) {
  std::size_t stack = 0;
  auto done = run_on_thread_with_stack(16u * 1024u * 1024u, [&] {
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
  });
  ASSERT_TRUE(done) << done.error();
  EXPECT_GE(stack, 16u * 1024u * 1024u);
  // A stack of one byte is refused with an error instead of running the work.
  EXPECT_FALSE(run_on_thread_with_stack(1, [] {}));
}

TEST(Startup, PrepareProcessReopensClosedStreamsAndIgnoresBrokenPipes) {
  // Closing standard streams and changing SIGPIPE happen in a forked child, so the test runner
  // keeps its own.
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    close(0);
    close(2);
    prepare_process();
    // Each bit records one fault: 1 means fd 0 or 2 is still closed, 2 means fd 2 was reopened
    // read-only, 4 means SIGPIPE is not ignored, and 8 means writing to a pipe with no reader did
    // not fail with EPIPE.
    int code = 0;
    if (fcntl(0, F_GETFD) == -1 || fcntl(2, F_GETFD) == -1) code |= 1;
    if ((fcntl(2, F_GETFL) & O_ACCMODE) == O_RDONLY) code |= 2;
    struct sigaction action;
    sigaction(SIGPIPE, nullptr, &action);
    if (action.sa_handler != SIG_IGN) code |= 4;
    int fds[2];
    if (pipe(fds) == 0) {
      // With the read end closed, the write would raise SIGPIPE. Since it is ignored, write
      // returns -1 with EPIPE instead of killing the child.
      close(fds[0]);
      if (write(fds[1], "x", 1) != -1 || errno != EPIPE) code |= 8;
    }
    _exit(code);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}
