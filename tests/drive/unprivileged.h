#pragma once
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>

namespace bramblebox::testing {

/// True when this process bypasses file permissions (runs as root).
inline bool privileged() { return ::geteuid() == 0; }

/// Runs `body` where file permissions apply and returns its text, or nullopt
/// when it could not be run. Without privileges it runs here; as root (CI) it
/// runs in a forked child that has switched to the user "nobody", so the tree
/// it touches must be reachable for other users. The child only reports the
/// text back; gtest assertions belong in the caller.
inline std::optional<std::string> run_unprivileged(const std::function<std::string()>& body) {
  if (!privileged()) return body();
  int channel[2];
  if (::pipe(channel) != 0) return std::nullopt;
  pid_t child = ::fork();
  if (child < 0) return std::nullopt;
  if (child == 0) {
    ::close(channel[0]);
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    std::string text = body();
    const char* data = text.data();
    std::size_t left = text.size();
    while (left > 0) {
      ssize_t n = ::write(channel[1], data, left);
      if (n <= 0) ::_exit(4);
      data += n;
      left -= static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(channel[1]);
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(channel[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
  ::close(channel[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return text;
}

}  // namespace bramblebox::testing
