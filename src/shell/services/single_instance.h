#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "drive/result.h"

namespace bramblebox::shell {

/// What a later launch hands over: its command-line arguments and its working
/// directory.
struct Launch {
  std::vector<std::string> args;
  std::string cwd;
};

/// Called once per later launch that handed over.
using LaunchCallback = std::function<void(Launch)>;

/// The socket file name for an application identifier: the identifier with
/// every "." and "-" replaced by "_", then "_si.sock".
std::string single_instance_socket_name(std::string_view identifier);

/// The places a running copy listens at, in the order they are tried:
/// "/tmp/" + the socket name, then the same name in $XDG_RUNTIME_DIR (when that
/// is an absolute path), the private folder used when the first is taken by
/// another user.
std::vector<std::string> single_instance_socket_paths(std::string_view identifier);

/// The frame a launch is sent in: "BBSI", then little-endian 32-bit counts and
/// lengths: the number of arguments, each argument's length and bytes, the
/// working directory's length and bytes. Texts are bytes, unchanged.
std::string encode_launch(const Launch& launch);
/// The launch in a complete frame; nullopt for a truncated, oversized or
/// otherwise malformed one, or one with bytes after its end.
std::optional<Launch> decode_launch(std::string_view frame);

/// The one running copy of the application, found or become.
///
/// start() first offers the launch to a running copy at each path in order: a
/// copy that answers takes it and start() reports `handed_over` (the caller
/// then exits with code 0). Only a listener of the same user is offered
/// anything: the peer's user id is checked (SO_PEERCRED) before a byte is sent.
/// Otherwise start() listens at the first path it may use: a stale socket file
/// of ours is removed; a file there owned by another user is left alone and
/// the next path is used. The socket is readable and writable by the current
/// user only (bound in a private folder, set to 0600, then linked into place),
/// and every connecting peer's user id is checked too, so another user can
/// neither receive our arguments nor make us act.
class SingleInstance {
 public:
  struct Started {
    bool handed_over = false;
    /// The listener, when this process is the running copy.
    std::unique_ptr<SingleInstance> listener;
  };

  /// Hands over to a running copy or starts listening at `paths` (normally
  /// single_instance_socket_paths()). `callback` runs on the listener's own
  /// thread, one launch at a time, after the launch was acknowledged. Fails
  /// only when no path can be listened at; the application may run on without.
  static Result<Started> start(const std::vector<std::string>& paths, const Launch& launch,
                               LaunchCallback callback);

  /// Stops listening and removes the socket file if it is still ours.
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  /// The path listened at.
  const std::string& socket_path() const;

 private:
  SingleInstance();
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace bramblebox::shell
