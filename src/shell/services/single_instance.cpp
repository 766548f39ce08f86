/*
 * Makes one process per user the running copy of the application over a Unix stream socket. start
 * encodes the launch and offers it at every path; a copy that acknowledges takes the launch over.
 * Otherwise it becomes the listener at the first path with no listener, through try_listen and
 * bind_private, and starts a thread in State::run that polls the listening socket and an eventfd.
 * serve_one reads one frame per connection, acknowledges it with kAck and then runs the callback.
 * The destructor signals the eventfd, joins the thread and removes the socket file only while it
 * is still the one linked here.
 */
#include "shell/services/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>

#include "drive/paths.h"
#include "drive/report.h"

namespace bramblebox::shell {
namespace {

constexpr std::string_view kMagic = "BBSI";
constexpr char kAck = 'K';
// Caps both a received frame and a decoded one at 1 MiB.
constexpr size_t kMaxFrame = 1 << 20;
// Bounds every send and receive on a peer socket, so a stalled peer cannot hold up start or the
// listener thread.
constexpr int kPeerTimeoutSeconds = 5;

void put_u32(std::string& out, uint32_t value) {
  // Little-endian: 0x01020304 is written as the bytes 04 03 02 01.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

bool take_u32(std::string_view& in, uint32_t& value) {
  if (in.size() < 4) return false;
  value = 0;
  for (int i = 0; i < 4; ++i) value |= static_cast<uint32_t>(static_cast<unsigned char>(in[i])) << (8 * i);
  in.remove_prefix(4);
  return true;
}

bool take_text(std::string_view& in, std::string& text) {
  uint32_t length;
  if (!take_u32(in, length) || in.size() < length) return false;
  text.assign(in.substr(0, length));
  in.remove_prefix(length);
  return true;
}

// Owns one descriptor and closes it on destruction. Move assignment swaps, so the descriptor the
// target held is closed when the moved-from object is destroyed.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_;
};

bool fill_address(sockaddr_un& address, const std::string& path) {
  address = {};
  address.sun_family = AF_UNIX;
  // sun_path must hold the path and its NUL; a longer path fails instead of being cut short.
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return true;
}

bool peer_is_us(int fd) {
  ucred cred{};
  socklen_t size = sizeof cred;
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) == 0 && cred.uid == geteuid();
}

void set_timeouts(int fd) {
  timeval limit{kPeerTimeoutSeconds, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would end
    // the process.
    ssize_t n = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool receive_exactly(int fd, char* data, size_t size) {
  while (size > 0) {
    ssize_t n = recv(fd, data, size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Reads one frame: the sender writes it whole and then shuts its side down.
std::optional<Launch> receive_launch(int fd) {
  std::string frame;
  char buffer[4096];
  for (;;) {
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    frame.append(buffer, static_cast<size_t>(n));
    if (frame.size() > kMaxFrame) return std::nullopt;
  }
  return decode_launch(frame);
}

// Taken: a copy acknowledged the launch. NoListener: no file or nobody listening, so the path may
// be taken over. Unusable: anything else.
enum class Offer { Taken, NoListener, Unusable };

// Offers the launch to a copy listening at `path`.
Offer offer(const std::string& path, const std::string& frame) {
  sockaddr_un address;
  if (!fill_address(address, path)) return Offer::Unusable;
  Fd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return Offer::Unusable;
  if (connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    return errno == ENOENT || errno == ECONNREFUSED ? Offer::NoListener : Offer::Unusable;
  // Never hand our arguments to a listener of another user.
  if (!peer_is_us(fd.get())) return Offer::Unusable;
  set_timeouts(fd.get());
  if (!send_all(fd.get(), frame) || shutdown(fd.get(), SHUT_WR) != 0) return Offer::Unusable;
  char ack = 0;
  // Only the exact acknowledgment byte counts; anything else, a close or a timeout leaves the path
  // unusable.
  if (!receive_exactly(fd.get(), &ack, 1) || ack != kAck) return Offer::Unusable;
  return Offer::Taken;
}

struct Bound {
  Fd fd;
  ino_t inode = 0;
};

// Binds a socket at `path` that only this user can use: bound inside a fresh
// private folder, restricted to 0600, then linked into place, so there is no
// moment at which another user could reach it, and an existing file is never
// replaced. Fails with errno set (EEXIST when the name is taken meanwhile).
std::optional<Bound> bind_private(const std::string& path) {
  // Everything up to and including the last slash; with no slash rfind gives npos, npos + 1 wraps
  // to 0 and the folder is empty.
  std::string folder = path.substr(0, path.rfind('/') + 1);
  std::string temp = folder + ".bramblebox-si-XXXXXX";
  if (!mkdtemp(temp.data())) return std::nullopt;
  std::string staged = drive::join_path(temp, "s");
  auto cleanup = [&] {
    int saved = errno;
    unlink(staged.c_str());
    rmdir(temp.c_str());
    errno = saved;
  };
  sockaddr_un address;
  if (!fill_address(address, staged)) {
    rmdir(temp.c_str());
    errno = ENAMETOOLONG;
    return std::nullopt;
  }
  Fd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd || bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      chmod(staged.c_str(), 0600) != 0 || listen(fd.get(), 16) != 0 || link(staged.c_str(), path.c_str()) != 0) {
    cleanup();
    return std::nullopt;
  }
  struct stat st {};
  lstat(path.c_str(), &st);
  cleanup();
  return Bound{std::move(fd), st.st_ino};
}

// Taken: another process created the file between the check and the link. Skip: this path cannot
// be used, and cause says why.
enum class Listen { Listening, Taken, Skip };

// Clears a stale socket file of ours at `path` and listens there.
Listen try_listen(const std::string& path, Bound& bound, std::string& cause) {
  struct stat st {};
  if (lstat(path.c_str(), &st) == 0) {
    // A file of another user is never removed by us; the next path is used.
    if (st.st_uid != geteuid()) {
      cause = "the socket " + drive::quote_path(path) + " belongs to another user";
      return Listen::Skip;
    }
    // The file is ours and nothing answered there, so it is treated as stale; ENOENT means it is
    // already gone.
    if (unlink(path.c_str()) != 0 && errno != ENOENT) {
      cause = "cannot remove the stale socket " + drive::quote_path(path) + ": " + drive::os_error(errno);
      return Listen::Skip;
    }
  }
  auto made = bind_private(path);
  if (made) {
    bound = std::move(*made);
    return Listen::Listening;
  }
  // EEXIST from link means a copy took the path meanwhile; start then offers the launch again.
  if (errno == EEXIST) return Listen::Taken;
  cause = "cannot listen at " + drive::quote_path(path) + ": " + drive::os_error(errno);
  return Listen::Skip;
}

}  // namespace

std::string single_instance_socket_name(std::string_view identifier) {
  std::string name(identifier);
  for (char& c : name)
    if (c == '.' || c == '-') c = '_';
  return name + "_si.sock";
}

std::vector<std::string> single_instance_socket_paths(std::string_view identifier) {
  std::string name = single_instance_socket_name(identifier);
  std::vector<std::string> paths{"/tmp/" + name};
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && runtime[0] == '/') paths.push_back(drive::join_path(runtime, name));
  return paths;
}

std::string encode_launch(const Launch& launch) {
  // Args {"a"} and cwd "/" give 18 bytes: the 4 magic bytes, count 1, then length 1 and a, then
  // length 1 and /.
  std::string out(kMagic);
  put_u32(out, static_cast<uint32_t>(launch.args.size()));
  for (const auto& arg : launch.args) {
    put_u32(out, static_cast<uint32_t>(arg.size()));
    out += arg;
  }
  put_u32(out, static_cast<uint32_t>(launch.cwd.size()));
  out += launch.cwd;
  return out;
}

std::optional<Launch> decode_launch(std::string_view frame) {
  if (frame.size() > kMaxFrame || !frame.starts_with(kMagic)) return std::nullopt;
  frame.remove_prefix(kMagic.size());
  uint32_t count;
  // Each argument takes at least its 4-byte length.
  if (!take_u32(frame, count) || count > frame.size() / 4) return std::nullopt;
  Launch launch;
  launch.args.resize(count);
  for (auto& arg : launch.args)
    if (!take_text(frame, arg)) return std::nullopt;
  if (!take_text(frame, launch.cwd) || !frame.empty()) return std::nullopt;
  return launch;
}

struct SingleInstance::State {
  std::string path;
  Bound bound;
  Fd wake;
  LaunchCallback callback;
  std::thread thread;

  void serve_one(int listener) {
    Fd peer(accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
    if (!peer) return;
    // A peer of another user gets no answer and makes us do nothing.
    if (!peer_is_us(peer.get())) return;
    set_timeouts(peer.get());
    auto launch = receive_launch(peer.get());
    if (!launch) return;
    // The ack goes out only for a fully decoded frame; the sender's offer treats its absence as
    // Unusable.
    if (!send_all(peer.get(), std::string_view(&kAck, 1))) return;
    // Closes the connection before the callback runs, so the sender is not left waiting on it.
    peer = Fd();
    try {
      // Runs on this thread; the next connection waits in the backlog of 16 until it returns.
      callback(std::move(*launch));
    } catch (...) {
      // The listener goes on for later launches.
    }
  }

  void run() {
    for (;;) {
      pollfd fds[2] = {{wake.get(), POLLIN, 0}, {bound.fd.get(), POLLIN, 0}};
      if (poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // Any event on the eventfd, which the destructor writes, ends the loop.
      if (fds[0].revents) return;
      if (fds[1].revents & POLLIN) serve_one(bound.fd.get());
    }
  }
};

SingleInstance::SingleInstance() : state_(std::make_unique<State>()) {}

SingleInstance::~SingleInstance() {
  uint64_t one = 1;
  // Wakes run(); when the eventfd was never made, the write fails and no thread was started
  // either.
  [[maybe_unused]] auto ignored = write(state_->wake.get(), &one, sizeof one);
  if (state_->thread.joinable()) state_->thread.join();
  struct stat st {};
  // Removes the file only while it is still the socket linked here, so a file a later copy put
  // there stays.
  if (lstat(state_->path.c_str(), &st) == 0 && st.st_ino == state_->bound.inode && st.st_uid == geteuid())
    unlink(state_->path.c_str());
}

const std::string& SingleInstance::socket_path() const { return state_->path; }

Result<SingleInstance::Started> SingleInstance::start(const std::vector<std::string>& paths, const Launch& launch,
                                                      LaunchCallback callback) {
  std::string frame = encode_launch(launch);
  std::string cause = "no socket path";
  // A second round covers a copy that started listening while we looked.
  for (int round = 0; round < 2; ++round) {
    std::vector<bool> clear(paths.size(), false);
    for (size_t i = 0; i < paths.size(); ++i) {
      // Every path is offered before any is listened at, so a copy at a later path still receives
      // the launch.
      Offer answer = offer(paths[i], frame);
      if (answer == Offer::Taken) return Started{true, nullptr};
      clear[i] = answer == Offer::NoListener;
    }
    bool raced = false;
    for (size_t i = 0; i < paths.size() && !raced; ++i) {
      if (!clear[i]) {
        // Something answers there that is not a copy of ours: leave it alone.
        struct stat st {};
        if (lstat(paths[i].c_str(), &st) == 0 && st.st_uid != geteuid())
          cause = "the socket " + drive::quote_path(paths[i]) + " belongs to another user";
        else
          cause = "the socket " + drive::quote_path(paths[i]) + " does not answer";
        continue;
      }
      Bound bound;
      switch (try_listen(paths[i], bound, cause)) {
        case Listen::Listening: {
          std::unique_ptr<SingleInstance> listener(new SingleInstance());
          State& s = *listener->state_;
          s.path = paths[i];
          s.bound = std::move(bound);
          s.callback = std::move(callback);
          s.wake = Fd(eventfd(0, EFD_CLOEXEC));
          if (!s.wake) return fail("Cannot start the single-instance listener: " + drive::os_error(errno));
          // s belongs to the heap State of listener, which outlives the thread.
          s.thread = std::thread([&s] { s.run(); });
          return Started{false, std::move(listener)};
        }
        case Listen::Taken:
          // Another process linked the path meanwhile; the remaining paths are skipped and a
          // second round offers the launch to it.
          raced = true;
          break;
        case Listen::Skip:
          break;
      }
    }
    if (!raced) break;
  }
  return fail("Cannot start the single-instance listener: " + cause);
}

}  // namespace bramblebox::shell
