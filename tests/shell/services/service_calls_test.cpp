/*
 * Drives the shell's service operations directly, the way the shell dispatches them, and checks
 * their answers and channel messages. run finds the SERVICE|OPERATION pair in service_operations()
 * and runs it with two things: a lib::CommandCall whose completion stores the answer in a shared
 * Outcome, and an OpenChannel that gives a message sink only for the "onEvent" key, and only when
 * the argument JSON names a channel. answer_of then blocks on the Outcome's condition variable
 * until the answer arrives or ten seconds pass. The tests cover watching and unwatching files,
 * refused watch arguments, directory resolution, the host name, launch at login, and an updater
 * install refused when no check came first.
 */
#include "shell/services/service_calls.h"

#include <gtest/gtest.h>
#include <simdjson.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>

#include "tree.h"

namespace bramblebox::shell {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;

/// The answer of one call and the messages of its channel.
struct Outcome {
  // Guards answer and messages, which the callbacks write from whatever thread the operation uses.
  std::mutex mutex;
  std::condition_variable changed;
  // Stays empty until the call's completion runs; it then holds the success flag and the JSON text
  // of the answer.
  std::optional<std::pair<bool, std::string>> answer;
  std::vector<std::string> messages;

  // Checks `done` under the mutex at each notification, for at most ten seconds, and returns false
  // on timeout so callers can assert on it.
  bool wait(const std::function<bool()>& done) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 10s, done);
  }
};

/// Runs the operation SERVICE|OPERATION with `args`; its channel "onEvent" feeds
/// `outcome->messages`.
std::shared_ptr<Outcome> run(std::string_view service, std::string_view operation, std::string args) {
  // Shared, because the completion and channel callbacks may still run after run returns, and they
  // must keep the Outcome alive.
  auto outcome = std::make_shared<Outcome>();
  // As the shell does: a channel only where the argument holds one.
  bool has_channel = args.find(R"("onEvent":{"__channel__":)") != std::string::npos;
  lib::CommandCall call(std::string(service) + "|" + std::string(operation), std::move(args),
                        [outcome](bool ok, std::string json) {
                          std::lock_guard lock(outcome->mutex);
                          outcome->answer = {ok, std::move(json)};
                          outcome->changed.notify_all();
                        });
  // The operation asks for each channel key it wants; nullopt tells it that no channel exists for
  // that key.
  OpenChannel open = [outcome, has_channel](std::string_view key) -> std::optional<ChannelFn> {
    if (key != "onEvent" || !has_channel) return std::nullopt;
    return [outcome](std::string json) {
      std::lock_guard lock(outcome->mutex);
      outcome->messages.push_back(std::move(json));
      outcome->changed.notify_all();
    };
  };
  // The first matching operation runs, and its Outcome is returned at once, although the answer
  // may still be pending.
  for (const auto& op : service_operations())
    if (op.service == service && op.operation == operation) {
      op.run(call, open);
      return outcome;
    }
  // An unknown pair records a failure but still returns an Outcome; its answer stays empty, so
  // answer_of yields {false, "no answer"}.
  ADD_FAILURE() << "no operation " << service << "|" << operation;
  return outcome;
}

std::pair<bool, std::string> answer_of(const std::shared_ptr<Outcome>& o) {
  EXPECT_TRUE(o->wait([&] { return o->answer.has_value(); }));
  std::lock_guard lock(o->mutex);
  // value_or covers a timeout, where wait failed and nothing was stored.
  return o->answer.value_or(std::pair{false, std::string("no answer")});
}

TEST(ServiceCalls, WatchReportsToTheChannelUntilUnwatched) {
  TempDir dir;
  // The paths go in a JSON array, the options turn on recursion with a 50 ms delay, and onEvent
  // names channel 7, so run opens a sink.
  auto watch = run("fs", "watch",
                   R"({"paths":[")" + dir.path() + R"("],"options":{"recursive":true,"delayMs":50},"onEvent":{"__channel__":7}})");
  // On success the answer text is the watch id, which is later passed back as rid to unwatch.
  auto [ok, id] = answer_of(watch);
  ASSERT_TRUE(ok) << id;
  testing::build_tree(dir.path(), {{"sub/file.txt", "x"}});
  // Reports arrive asynchronously, possibly over several messages, so wait until any of them names
  // the new file.
  ASSERT_TRUE(watch->wait([&] {
    for (const auto& m : watch->messages)
      if (m.find(dir.path() + "/sub/file.txt") != std::string::npos) return true;
    return false;
  }));
  simdjson::dom::parser parser;
  simdjson::dom::element report = parser.parse(watch->messages.front());
  EXPECT_TRUE(report["type"].is_object());
  EXPECT_TRUE(report["paths"].is_array());

  auto unwatch = run("fs", "unwatch", R"({"rid":)" + id + "}");
  // A successful unwatch answers with the JSON null.
  EXPECT_EQ(answer_of(unwatch), (std::pair<bool, std::string>{true, "null"}));
}

TEST(ServiceCalls, WatchRefusesWhatItCannotWatch) {
  TempDir dir;
  auto missing = run("fs", "watch",
                     R"({"paths":[")" + dir.path() + R"(/nope"],"options":{"recursive":true,"delayMs":200},"onEvent":{"__channel__":1}})");
  auto [ok, text] = answer_of(missing);
  EXPECT_FALSE(ok);
  EXPECT_NE(text.find("Cannot watch"), std::string::npos) << text;

  // Each of these lacks or mistypes something: no paths, paths given as a string, no onEvent
  // channel, and a delayMs that is not a number.
  for (std::string args : {std::string(R"({"options":{}})"), std::string(R"({"paths":"/tmp"})"),
                           R"({"paths":[")" + dir.path() + R"("]})",
                           R"({"paths":[")" + dir.path() + R"("],"options":{"delayMs":"soon"},"onEvent":{"__channel__":1}})"}) {
    auto refused = run("fs", "watch", args);
    EXPECT_FALSE(answer_of(refused).first) << args;
  }
}

TEST(ServiceCalls, SystemFactsAndLaunchAtLogin) {
  TempDir dir;
  // Points the config folder at the temp dir, so AppConfig resolves beneath it; the variable is
  // unset again at the end.
  setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
  EXPECT_EQ(answer_of(run("path", "resolve_directory", R"({"directory":"AppConfig"})")),
            (std::pair<bool, std::string>{true, "\"" + dir.path() + "/io.bramblebox.app\""}));
  EXPECT_FALSE(answer_of(run("path", "resolve_directory", R"({"directory":"Home"})")).first);

  auto host = answer_of(run("os", "hostname", "{}"));
  EXPECT_TRUE(host.first);
  // The host name comes back as a JSON string, so its text starts with a quote.
  EXPECT_EQ(host.second.front(), '"');

  // The order matters: each step sees the state the previous one left, going from disabled to
  // enabled and back.
  EXPECT_EQ(answer_of(run("autostart", "is_enabled", "{}")).second, "false");
  EXPECT_EQ(answer_of(run("autostart", "enable", "{}")).second, "null");
  EXPECT_EQ(answer_of(run("autostart", "is_enabled", "{}")).second, "true");
  EXPECT_EQ(answer_of(run("autostart", "disable", "{}")).second, "null");
  EXPECT_EQ(answer_of(run("autostart", "is_enabled", "{}")).second, "false");
  unsetenv("XDG_CONFIG_HOME");
}

TEST(ServiceCalls, InstallWithoutACheckedUpdateIsRefused) {
  // No check_for_update ran before this, so there is nothing to install.
  auto install = run("updater", "download_and_install", R"({"onEvent":{"__channel__":3}})");
  auto [ok, text] = answer_of(install);
  EXPECT_FALSE(ok);
  EXPECT_EQ(text, "\"No update to install: check for an update first\"");
  // Nothing was downloaded, so no progress reached the channel.
  EXPECT_TRUE(install->messages.empty());
}

}  // namespace
}  // namespace bramblebox::shell
