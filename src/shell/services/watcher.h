#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "drive/result.h"

namespace bramblebox::shell {

/// Receives one change report as compact JSON text:
///   {"type":KIND,"paths":[ABSOLUTE PATH,...],"attrs":{}}
/// where KIND is a record with one key naming the kind of change:
///   {"create":{"kind":"file"|"folder"}}
///   {"modify":{"kind":"data","mode":"any"}}        content written
///   {"modify":{"kind":"metadata","mode":"any"}}    mode, owner or times changed
///   {"modify":{"kind":"rename","mode":"both"}}     paths: old name, new name
///   {"modify":{"kind":"rename","mode":"from"}}     moved away (out of the watched tree)
///   {"modify":{"kind":"rename","mode":"to"}}       moved in from outside
///   {"modify":{"kind":"any"}}                      something changed below the path
///                                                  that could not be followed in detail
///   {"remove":{"kind":"file"|"folder"}}
///   {"access":{"kind":"close","mode":"write"}}     a file opened for writing was closed
/// The watched folder itself moved away or renamed is reported as rename "from"
/// with the folder as the one path, and its removal as remove "folder"; the
/// watch then stays registered but reports nothing more.
using WatchCallback = std::function<void(const std::string& report_json)>;

/// Names one watch started by FileWatcher::watch.
using WatchId = std::uint64_t;

/// Recursive folder watching on inotify, for the page's file-watching service.
///
/// One background thread reads the kernel's events for all watches, keeps
/// every new subfolder watched as it appears and delivers the reports of each
/// watch once they are `delay` old; a report equal to one still waiting is
/// dropped. Callbacks run on that thread, one at a time, in the order the
/// changes happened; the shell forwards them to the page. A callback must not
/// block for long; it may call unwatch().
///
/// When the kernel's queue overflows, or a subfolder cannot be watched (for
/// instance because the system's limit of watches is reached), the watch
/// reports {"modify":{"kind":"any"}} for the watched folder, so that no change
/// goes unrecorded; after an overflow the tree is scanned again.
///
/// Thread-safe: watch() and unwatch() may be called from any thread.
class FileWatcher {
 public:
  /// Opens the inotify instance and starts the thread. Fails with
  /// "Failed to start file watching" and the system's cause.
  static Result<std::unique_ptr<FileWatcher>> create();
  ~FileWatcher();
  FileWatcher(const FileWatcher&) = delete;
  FileWatcher& operator=(const FileWatcher&) = delete;

  /// Starts watching `path` (a folder with everything below it, or only its
  /// own entries when not `recursive`; or a single file) and reports its
  /// changes to `callback` from the watcher thread. Symbolic links below the
  /// path are not followed. Fails, leaving nothing behind, when the path itself
  /// cannot be watched: "Cannot watch \"PATH\": CAUSE", the cause naming the
  /// system's limit when that is what stops it.
  Result<WatchId> watch(const std::string& path, std::chrono::milliseconds delay, WatchCallback callback,
                        bool recursive = true);

  /// Stops the watch and frees its kernel watches (those not shared with
  /// another watch). Once it returns, the callback is not called again, except
  /// that a call from within that callback lets the running call finish.
  /// Unknown ids are ignored.
  void unwatch(WatchId id);

  /// Number of kernel watches held for all watches together.
  std::size_t kernel_watch_count() const;

 private:
  FileWatcher();
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace bramblebox::shell
