/*
 * Runs a program of the build as a child process joined to the test by three pipes. The
 * constructor spawns the child with posix_spawn, maps the pipe ends to its descriptors 0, 1 and 2,
 * and keeps the parent's ends in in_, outfd_ and errfd_. read_line and finish both append to out_:
 * read_line hands back lines as they complete, and finish closes stdin, drains both outputs and
 * reaps the child, leaving pid_ at -1. The destructor kills and reaps any child that finish has
 * not reaped, then closes the descriptors that are still open. run_program wraps one whole run.
 */
#include "child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string_view>

extern char** environ;

namespace bramblebox::testing {

namespace {

void make_pipe(int fds[2]) {
  // O_CLOEXEC keeps the pipe ends out of any program started later. Descriptors made by dup2 do
  // not inherit the flag, so the child's 0, 1 and 2 survive exec.
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
}

/// Appends what is readable on `fd`; false at end of file.
bool drain(int fd, std::string& into) {
  char buffer[4096];
  ssize_t n = ::read(fd, buffer, sizeof buffer);
  if (n > 0) into.append(buffer, static_cast<std::size_t>(n));
  return n > 0 || (n < 0 && errno == EINTR);
}

}  // namespace

Child::Child(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  // A child that exits early must not end the test with SIGPIPE.
  ::signal(SIGPIPE, SIG_IGN);
  int in[2], out[2], err[2];
  make_pipe(in);
  make_pipe(out);
  make_pipe(err);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  std::vector<char*> environment;
  for (const auto& entry : env) environment.push_back(const_cast<char*>(entry.c_str()));
  for (char** inherited = environ; *inherited; ++inherited) {
    std::string_view entry(*inherited);
    bool replaced = false;
    // Entries match on their "NAME=" prefix, so an own "HOME=/tmp" drops an inherited
    // "HOME=/root". The entries of env come first in the list.
    for (const auto& own : env) replaced |= entry.substr(0, entry.find('=') + 1) == own.substr(0, own.find('=') + 1);
    if (!replaced) environment.push_back(*inherited);
  }
  environment.push_back(nullptr);
  // posix_spawn does not search PATH, so argv[0] must be a path to the program.
  int rc = ::posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environment.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  // The parent's ends are stored even when the spawn fails, so the destructor still closes them.
  in_ = in[1];
  outfd_ = out[0];
  errfd_ = err[0];
  if (rc != 0) {
    // A pid of -1 keeps the destructor from killing or waiting on a process that never started.
    pid_ = -1;
    throw std::runtime_error("cannot start " + argv[0]);
  }
}

Child::~Child() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  for (int fd : {in_, outfd_, errfd_})
    if (fd >= 0) ::close(fd);
}

void Child::write_stdin(const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(in_, text.data() + done, text.size() - done);
    // Because SIGPIPE is ignored, writing to a child that has exited fails with an error and ends
    // in the throw below instead of killing the test.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("write to child failed");
    done += static_cast<std::size_t>(n);
  }
}

void Child::close_stdin() {
  if (in_ >= 0) ::close(in_);
  in_ = -1;
}

// Does one poll and read within the time left. It returns false once the deadline has passed or
// stdout is already closed, and true after data or end of file, closing the descriptor at end of
// file so that the next call returns false.
bool Child::fill_stdout(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0 || outfd_ < 0) return false;
  pollfd p{outfd_, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
  if (!drain(outfd_, out_)) {
    ::close(outfd_);
    outfd_ = -1;
  }
  return true;
}

std::optional<std::string> Child::read_line(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // out_read_ marks the first byte not yet returned, while out_ keeps everything so out() still
    // shows the whole output. A final piece without a line feed is never returned as a line.
    auto end = out_.find('\n', out_read_);
    if (end != std::string::npos) {
      std::string line = out_.substr(out_read_, end - out_read_);
      out_read_ = end + 1;
      return line;
    }
    if (!fill_stdout(deadline)) return std::nullopt;
  }
}

int Child::finish() {
  close_stdin();
  // Both pipes are read together so a child blocked on a full one cannot stall.
  while (outfd_ >= 0 || errfd_ >= 0) {
    // poll ignores an entry whose descriptor is -1, so a pipe that has already closed is simply
    // skipped.
    pollfd fds[2] = {{outfd_, POLLIN, 0}, {errfd_, POLLIN, 0}};
    // Sixty seconds with no event on either pipe kills the child; waitpid then reaps it and, since
    // it did not exit normally, finish returns -1.
    if (::poll(fds, 2, 60000) <= 0) {
      ::kill(pid_, SIGKILL);
      break;
    }
    // At end of file poll reports the pipe through revents as well, so drain is called, returns
    // false, and the pipe is closed.
    if (outfd_ >= 0 && fds[0].revents && !drain(outfd_, out_)) {
      ::close(outfd_);
      outfd_ = -1;
    }
    if (errfd_ >= 0 && fds[1].revents && !drain(errfd_, err_)) {
      ::close(errfd_);
      errfd_ = -1;
    }
  }
  int status = 0;
  bool exited = ::waitpid(pid_, &status, 0) == pid_ && WIFEXITED(status);
  pid_ = -1;
  return exited ? WEXITSTATUS(status) : -1;
}

RunResult run_program(const std::vector<std::string>& argv, const std::string& input,
                      const std::vector<std::string>& env) {
  Child child(argv, env);
  // The whole input is written before either output is read; finish then closes stdin so the child
  // sees end of file.
  if (!input.empty()) child.write_stdin(input);
  int code = child.finish();
  return {code, child.out(), child.err()};
}

}  // namespace bramblebox::testing
