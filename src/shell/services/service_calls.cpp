/*
 * Implements the page operations of the shell services and exposes them through service_operations
 * as the kOperations table. Each body reads its JSON arguments with simdjson, rejects bad ones
 * with a text and answers its call once. Shared state lives in two function-local singletons, each
 * guarded by its own mutex. Watches maps every answered fs|watch id to the watches it started on
 * one lazily created FileWatcher. LastUpdate keeps the update the latest updater|check found,
 * which updater|download_and_install requires. Update work runs on lib::Runtime tasks that hold a
 * copy of the call.
 */
#include "shell/services/service_calls.h"

#include <simdjson.h>

#include <map>
#include <mutex>
#include <vector>

#include "build_settings.h"
#include "lib/runtime.h"
#include "shell/services/app_paths.h"
#include "shell/services/autostart.h"
#include "shell/services/host_name.h"
#include "shell/services/json_text.h"
#include "shell/services/restart.h"
#include "shell/services/updater.h"
#include "shell/services/watcher.h"

namespace bramblebox::shell {
namespace {

using lib::CommandCall;

std::string json_text(std::string_view text) {
  std::string out;
  append_json_text(out, text);
  return out;
}

// The page's watches: one id per fs|watch call, holding a watch per path.
struct Watches {
  std::mutex mutex;
  std::unique_ptr<FileWatcher> watcher;
  std::map<std::uint64_t, std::vector<WatchId>> by_id;
  // Starts at 1 and grows by one per successful fs|watch, so ids answered in this process are not
  // repeated.
  std::uint64_t next_id = 1;

  static Watches& instance() {
    static Watches watches;
    return watches;
  }
};

void fs_watch(const CommandCall& call, const OpenChannel& open_channel) {
  simdjson::dom::parser parser;
  simdjson::dom::object args;
  simdjson::dom::array paths;
  if (parser.parse(call.args_json()).get(args) != simdjson::SUCCESS || args["paths"].get(paths) != simdjson::SUCCESS)
    return call.reject_text("fs|watch needs `paths`, a list of path texts");
  std::vector<std::string> targets;
  for (auto item : paths) {
    std::string_view path;
    if (item.get(path) != simdjson::SUCCESS) return call.reject_text("fs|watch needs `paths`, a list of path texts");
    targets.emplace_back(path);
  }
  bool recursive = false;
  std::uint64_t delay_ms = 0;
  simdjson::dom::object options;
  if (args["options"].get(options) == simdjson::SUCCESS) {
    // Only a key that is present with the wrong type rejects; an absent one keeps its default, and
    // a negative or fractional delayMs fails the unsigned read.
    if (options["recursive"].error() == simdjson::SUCCESS && options["recursive"].get(recursive) != simdjson::SUCCESS)
      return call.reject_text("fs|watch needs `options.recursive` as true or false");
    if (options["delayMs"].error() == simdjson::SUCCESS && options["delayMs"].get(delay_ms) != simdjson::SUCCESS)
      return call.reject_text("fs|watch needs `options.delayMs` as a whole number of milliseconds");
  }
  auto channel = open_channel("onEvent");
  if (!channel) return call.reject_text("fs|watch needs `onEvent`, a channel");

  Watches& w = Watches::instance();
  std::lock_guard lock(w.mutex);
  // The watcher is made on the first watch and then kept; if creation fails the call is rejected
  // and the next call tries again.
  if (!w.watcher) {
    auto created = FileWatcher::create();
    if (!created) return call.reject_text(created.error());
    w.watcher = std::move(*created);
  }
  std::vector<WatchId> started;
  for (const auto& path : targets) {
    auto id = w.watcher->watch(path, std::chrono::milliseconds(delay_ms), *channel, recursive);
    if (!id) {
      // All or nothing: watches already started for this call are undone, so by_id never holds
      // part of a request.
      for (WatchId s : started) w.watcher->unwatch(s);
      return call.reject_text(id.error());
    }
    started.push_back(*id);
  }
  // The id is answered as a decimal JSON number, for example 1 for the first watch.
  std::uint64_t id = w.next_id++;
  w.by_id[id] = std::move(started);
  call.resolve(std::to_string(id));
}

void fs_unwatch(const CommandCall& call, const OpenChannel&) {
  simdjson::dom::parser parser;
  std::uint64_t id = 0;
  if (parser.parse(call.args_json())["rid"].get(id) != simdjson::SUCCESS)
    return call.reject_text("fs|unwatch needs `rid`, the id fs|watch answered");
  Watches& w = Watches::instance();
  std::vector<WatchId> ids;
  {
    std::lock_guard lock(w.mutex);
    auto found = w.by_id.find(id);
    // An unknown or already removed id is not an error; the call still answers null.
    if (found != w.by_id.end()) {
      ids = std::move(found->second);
      w.by_id.erase(found);
    }
  }
  // Outside the lock: unwatch waits for a report being delivered.
  for (WatchId watch : ids) w.watcher->unwatch(watch);
  call.resolve("null");
}

void os_hostname(const CommandCall& call, const OpenChannel&) {
  auto name = host_name();
  call.resolve(name ? json_text(*name) : "null");
}

void path_resolve_directory(const CommandCall& call, const OpenChannel&) {
  simdjson::dom::parser parser;
  std::string_view directory;
  // A missing directory and any value other than AppConfig get the same rejection.
  if (parser.parse(call.args_json())["directory"].get(directory) != simdjson::SUCCESS || directory != "AppConfig")
    return call.reject_text("path|resolve_directory knows only the directory \"AppConfig\"");
  auto folder = app_config_folder();
  if (!folder) return call.reject_text(folder.error());
  call.resolve(json_text(*folder));
}

void answer(const CommandCall& call, const Result<void>& result) {
  if (result) call.resolve("null");
  else call.reject_text(result.error());
}

void autostart_enable(const CommandCall& call, const OpenChannel&) { answer(call, enable_autostart()); }
void autostart_disable(const CommandCall& call, const OpenChannel&) { answer(call, disable_autostart()); }
void autostart_is_enabled(const CommandCall& call, const OpenChannel&) {
  auto enabled = autostart_enabled();
  if (enabled) call.resolve(*enabled ? "true" : "false");
  else call.reject_text(enabled.error());
}

// The update the last check found, which download_and_install installs.
struct LastUpdate {
  std::mutex mutex;
  std::optional<UpdateInfo> update;

  static LastUpdate& instance() {
    static LastUpdate last;
    return last;
  }
};

void updater_check(const CommandCall& call, const OpenChannel&) {
  // The call is copied into the task, so the body returns at once and the worker answers later.
  lib::Runtime::instance().spawn([call] {
    UpdaterSettings settings = build_updater_settings();
    auto found = check_for_update(settings);
    if (!found) return call.reject_text(found.error());
    // Only a found update replaces the kept one; a check that finds none or fails leaves it as it
    // was.
    if (*found) {
      LastUpdate& last = LastUpdate::instance();
      std::lock_guard lock(last.mutex);
      last.update = **found;
    }
    call.resolve(update_record_json(*found, settings.current_version));
  });
}

void updater_download_and_install(const CommandCall& call, const OpenChannel& open_channel) {
  auto channel = open_channel("onEvent");
  if (!channel) return call.reject_text("updater|download_and_install needs `onEvent`, a channel");
  std::optional<UpdateInfo> update;
  {
    LastUpdate& last = LastUpdate::instance();
    std::lock_guard lock(last.mutex);
    // Copied under the lock, so a later check that replaces the kept update does not change this
    // installation.
    update = last.update;
  }
  if (!update) return call.reject_text("No update to install: check for an update first");
  // The update and the channel move into the task; the call answers when installing finishes or
  // fails.
  lib::Runtime::instance().spawn([call, update = std::move(*update), channel = std::move(*channel)] {
    answer(call, download_and_install(update, channel, build_updater_settings()));
  });
}

void process_restart(const CommandCall& call, const OpenChannel&) {
  // Only a failed restart comes back here; a successful one never answers.
  answer(call, restart_program());
}

constexpr ServiceOperation kOperations[] = {
    {"fs", "watch", fs_watch},
    {"fs", "unwatch", fs_unwatch},
    {"os", "hostname", os_hostname},
    {"path", "resolve_directory", path_resolve_directory},
    {"autostart", "enable", autostart_enable},
    {"autostart", "disable", autostart_disable},
    {"autostart", "is_enabled", autostart_is_enabled},
    {"updater", "check", updater_check},
    {"updater", "download_and_install", updater_download_and_install},
    {"process", "restart", process_restart},
};

}  // namespace

// A span over the static table, valid for the whole program.
std::span<const ServiceOperation> service_operations() { return kOperations; }

}  // namespace bramblebox::shell
