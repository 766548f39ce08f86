/*
 * Checks the single-instance handshake. The first launch binds a Unix socket and listens. A later
 * launch that reaches that socket sends its arguments and working directory as a frame, and is
 * marked as handed over. Launches collects what the listening copy hears; a mutex and condition
 * variable guard it so tests can wait for a count. The tests cover socket names and candidate
 * places, frames that round-trip any bytes and refuse broken input, and replacement of a stale
 * socket. When run as root, they also check that sockets and peers of another user are neither
 * used nor obeyed.
 */
#include "shell/services/single_instance.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <csignal>
#include <cstring>
#include <functional>
#include <mutex>

#include "tree.h"

namespace bramblebox::shell {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;

// The uid and gid that forked children switch to when a test acts as another user.
constexpr uid_t kOtherUser = 54321;

class Launches {
 public:
  // The callback may run on another thread: each launch is appended under the mutex, and waiters
  // are woken.
  LaunchCallback callback() {
    return [this](Launch launch) {
      std::lock_guard lock(mutex_);
      seen_.push_back(std::move(launch));
      changed_.notify_all();
    };
  }
  // Waits up to ten seconds for at least `count` launches and returns a copy of all seen so far,
  // so a timeout shows up as a short vector.
  std::vector<Launch> wait_for(size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 10s, [&] { return seen_.size() >= count; });
    return seen_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Launch> seen_;
};

/// Binds a listening socket at `path` and returns it (the caller closes it).
int listening_socket(const std::string& path) {
  // Makes a socket that this module did not create: a plain listener at `path`, with a backlog of
  // four.
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, path.c_str());
  // Either failure closes the descriptor and returns -1, which callers check.
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 4) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

TEST(SingleInstance, SocketNameAndPlaces) {
  // Dots and dashes become underscores, and _si.sock is appended.
  EXPECT_EQ(single_instance_socket_name("io.bramblebox.app"), "io_bramblebox_app_si.sock");
  EXPECT_EQ(single_instance_socket_name("a-b.c"), "a_b_c_si.sock");
  setenv("XDG_RUNTIME_DIR", "/run/user/1000", 1);
  // With an absolute XDG_RUNTIME_DIR, /tmp comes first and the runtime folder second.
  EXPECT_EQ(single_instance_socket_paths("io.bramblebox.app"),
            (std::vector<std::string>{"/tmp/io_bramblebox_app_si.sock", "/run/user/1000/io_bramblebox_app_si.sock"}));
  setenv("XDG_RUNTIME_DIR", "relative", 1);
  // A relative runtime folder is ignored, which leaves only the /tmp place.
  EXPECT_EQ(single_instance_socket_paths("io.bramblebox.app").size(), 1u);
  unsetenv("XDG_RUNTIME_DIR");
}

TEST(SingleInstance, FrameCarriesAnyBytesAndRejectsBrokenFrames) {
  // One empty launch, and one whose arguments hold an empty string, an embedded NUL, a newline and
  // non-UTF-8 bytes, so the frame cannot rely on any separator character.
  std::vector<Launch> launches = {
      {{}, ""},
      {{"--flag", "", std::string("with\0nul", 8), "line\nbreak", "\xff\xfe bytes"}, "/home/otter/my project"},
  };
  for (const auto& launch : launches) {
    std::string frame = encode_launch(launch);
    auto back = decode_launch(frame);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->args, launch.args);
    EXPECT_EQ(back->cwd, launch.cwd);
    // Every shorter prefix and any trailing byte make the frame unusable.
    for (size_t n = 0; n < frame.size(); ++n) EXPECT_FALSE(decode_launch(frame.substr(0, n))) << n;
    EXPECT_FALSE(decode_launch(frame + "x"));
  }
  std::string wrong_magic = encode_launch({{"a"}, "/"});
  // Changing the first byte spoils the frame's leading marker, and decoding must refuse it.
  wrong_magic[0] = 'X';
  EXPECT_FALSE(decode_launch(wrong_magic));
  // A count far beyond what the frame holds is refused before anything is made.
  EXPECT_FALSE(decode_launch(std::string("BBSI\xff\xff\xff\xff", 8)));
}

TEST(SingleInstance, SecondLaunchHandsOverToTheFirst) {
  TempDir dir;
  // A single place inside a private temp folder, so the test never touches the real socket paths.
  std::vector<std::string> paths{dir / "app_si.sock"};
  Launches first_heard;
  auto first = SingleInstance::start(paths, {{"bramblebox"}, "/first"}, first_heard.callback());
  ASSERT_TRUE(first.has_value()) << first.error();
  // Nobody was listening, so the first start listens itself.
  ASSERT_FALSE(first->handed_over);
  ASSERT_TRUE(first->listener);
  EXPECT_EQ(first->listener->socket_path(), paths[0]);

  struct stat st {};
  ASSERT_EQ(lstat(paths[0].c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  // The socket file has owner-only mode 0600 and belongs to the effective user.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_uid, geteuid());

  Launches second_heard;
  auto second = SingleInstance::start(paths, {{"bramblebox", "--x", "two words"}, "/some/where"},
                                      second_heard.callback());
  ASSERT_TRUE(second.has_value()) << second.error();
  // The second start connected and delivered its launch, and it does not listen itself.
  EXPECT_TRUE(second->handed_over);
  EXPECT_FALSE(second->listener);
  // Delivery happens on the listening side, so wait for it instead of reading at once.
  auto heard = first_heard.wait_for(1);
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].args, (std::vector<std::string>{"bramblebox", "--x", "two words"}));
  EXPECT_EQ(heard[0].cwd, "/some/where");

  // Ending the running copy removes its socket; the next launch runs itself.
  first->listener.reset();
  // access fails once the socket file has been removed.
  EXPECT_NE(access(paths[0].c_str(), F_OK), 0);
  auto third = SingleInstance::start(paths, {{}, "/"}, second_heard.callback());
  ASSERT_TRUE(third.has_value());
  EXPECT_FALSE(third->handed_over);
  // The private staging folders are gone.
  EXPECT_EQ(testing::read_tree(dir.path()).size(), 1u);
}

TEST(SingleInstance, StaleSocketIsReplaced) {
  TempDir dir;
  std::string path = dir / "app_si.sock";
  // A copy that ended abnormally leaves its socket file behind.
  int stale = listening_socket(path);
  // The file stays after close because nothing unlinks it, which leaves a path that refuses
  // connections.
  ASSERT_GE(stale, 0);
  close(stale);
  ASSERT_EQ(access(path.c_str(), F_OK), 0);

  Launches heard;
  // start must find nobody answering at the path, then take the path over and bind its own
  // listener there.
  auto first = SingleInstance::start({path}, {{}, "/"}, heard.callback());
  ASSERT_TRUE(first.has_value()) << first.error();
  ASSERT_FALSE(first->handed_over);
  // The replacement really listens, because a second start hands over to it.
  auto second = SingleInstance::start({path}, {{"again"}, "/cwd"}, heard.callback());
  ASSERT_TRUE(second.has_value());
  EXPECT_TRUE(second->handed_over);
  EXPECT_EQ(heard.wait_for(1).size(), 1u);
}

/// Runs `body` in a child process as another user; returns its exit code.
int as_other_user(const std::function<int()>& body) {
  // The group is set before the user, since a process can no longer change its group after
  // dropping root; exit code 100 marks a failed switch.
  pid_t pid = fork();
  if (pid == 0) {
    if (setgid(kOtherUser) != 0 || setuid(kOtherUser) != 0) _exit(100);
    _exit(body());
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // 101 marks a child that did not exit normally, for example one killed by a signal.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 101;
}

TEST(SingleInstance, SocketOfAnotherUserIsLeftAloneAndNeverGetsOurArguments) {
  // Switching to another uid needs root, so the test is skipped otherwise.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  TempDir dir;
  // Sticky and writable by all, like /tmp, so the other user's child can create its socket here.
  chmod(dir.path().c_str(), 01777);
  // The shared place is listed first and the own place second, so start has to try the shared one
  // and pass over it.
  std::string shared = dir / "shared_si.sock", own = dir / "own/app_si.sock";
  testing::build_tree(dir.path(), {{"own/", ""}});

  // Another user's copy listens at the shared place, open to everyone.
  int ready[2], got[2];
  // ready tells the parent that the stranger is listening; got carries back the number of bytes it
  // received.
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(got), 0);
  pid_t other = fork();
  if (other == 0) {
    if (setgid(kOtherUser) != 0 || setuid(kOtherUser) != 0) _exit(100);
    int fd = listening_socket(shared);
    // The stranger opens its socket to everyone, so the file mode alone would not keep this
    // process away.
    chmod(shared.c_str(), 0777);
    [[maybe_unused]] auto n = write(ready[1], "r", 1);
    // Report how many bytes any connecting peer sent.
    int peer = accept(fd, nullptr, nullptr);
    char buffer[256];
    ssize_t total = 0;
    // Reads until the peer closes or fails; total stays 0 when the peer sent nothing.
    for (ssize_t k; (k = read(peer, buffer, sizeof buffer)) > 0;) total += k;
    std::string text = std::to_string(total);
    n = write(got[1], text.data(), text.size());
    _exit(0);
  }
  char c;
  // Blocks until the stranger's socket exists, so start is sure to see it.
  ASSERT_EQ(read(ready[0], &c, 1), 1);

  Launches heard;
  auto first = SingleInstance::start({shared, own}, {{"secret"}, "/private"}, heard.callback());
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_FALSE(first->handed_over);
  ASSERT_TRUE(first->listener);
  // start passed over the foreign socket and listens at the second place.
  EXPECT_EQ(first->listener->socket_path(), own);
  struct stat st {};
  ASSERT_EQ(lstat(shared.c_str(), &st), 0);
  // The foreign socket file was neither removed nor replaced.
  EXPECT_EQ(st.st_uid, kOtherUser);

  // The second launch skips the other user's socket too and reaches ours.
  auto second = SingleInstance::start({shared, own}, {{"again"}, "/cwd"}, heard.callback());
  ASSERT_TRUE(second.has_value());
  EXPECT_TRUE(second->handed_over);
  EXPECT_EQ(heard.wait_for(1).size(), 1u);

  // The stranger may still be blocked in accept if nobody connected; the signal ends it either
  // way.
  kill(other, SIGTERM);
  waitpid(other, nullptr, 0);
  // The parent's own write end must be closed, or reading got would never reach end of file.
  close(got[1]);
  std::string sent;
  for (ssize_t k; (k = read(got[0], &c, 1)) > 0;) sent.push_back(c);
  // An empty text means the stranger was never reached, and "0" means someone connected but sent
  // nothing.
  EXPECT_TRUE(sent.empty() || sent == "0") << "bytes sent to another user: " << sent;
}

TEST(SingleInstance, PeerOfAnotherUserCannotMakeUsAct) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  TempDir dir;
  // Others cannot write in this folder, so only the socket's own mode decides who may connect.
  chmod(dir.path().c_str(), 0755);
  std::string path = dir / "app_si.sock";
  Launches heard;
  auto running = SingleInstance::start({path}, {{}, "/"}, heard.callback());
  ASSERT_TRUE(running.has_value());
  // Even with the socket opened to everyone, the peer check refuses the stranger.
  chmod(path.c_str(), 0777);
  // The child returns 2 if it cannot connect, 1 if the listener acknowledged its frame and 0 if no
  // acknowledgement came; 100 and 101 come from as_other_user itself.
  int code = as_other_user([&] {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return 2;
    std::string frame = encode_launch({{"evil"}, "/"});
    [[maybe_unused]] auto n = send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
    // Shutting down the write side ends the frame; the child then waits for a one-byte reply.
    shutdown(fd, SHUT_WR);
    char ack;
    return read(fd, &ack, 1) == 1 ? 1 : 0;  // 0: no acknowledgement
  });
  EXPECT_EQ(code, 0);
  // Our own later launch still gets through, and is the only one heard.
  chmod(path.c_str(), 0600);
  auto mine = SingleInstance::start({path}, {{"mine"}, "/"}, heard.callback());
  ASSERT_TRUE(mine.has_value());
  EXPECT_TRUE(mine->handed_over);
  // Exactly one launch is heard, and it is ours; the "evil" frame must not be among them.
  auto all = heard.wait_for(1);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].args, std::vector<std::string>{"mine"});
}

TEST(SingleInstance, NoUsablePlaceFailsWithTheReason) {
  TempDir dir;
  Launches heard;
  // The parent folder does not exist, so binding fails, and there is no other place to try.
  auto started = SingleInstance::start({dir / "missing-folder/app_si.sock"}, {{}, "/"}, heard.callback());
  ASSERT_FALSE(started.has_value());
  // rfind at position 0 checks that the error starts with this prefix; the rest carries the
  // reason.
  EXPECT_EQ(started.error().rfind("Cannot start the single-instance listener: ", 0), 0u) << started.error();
}

}  // namespace
}  // namespace bramblebox::shell
