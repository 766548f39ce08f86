/*
 * Tests the shell's service registry by driving it only through command calls. The fixture records
 * every message the registry hands to its channel-send hook, and runs one command at a time,
 * keeping whatever answer the call produced by the time handle returns. The tests cover the order
 * and de-duplication of ids, plugged operations and their refusal messages, and the caller window
 * label that operations see. They also cover event listening through an EventHub, plus two free
 * helpers that read channel ids and build drag payloads.
 */
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "shell/events.h"
#include "shell/service_registry.h"

using namespace bramblebox::shell;
using bramblebox::lib::CommandCall;

namespace {

// Holds the two values a command call's answer callback receives.
struct Answer {
  bool ok = false;
  std::string json;
};

/// A call whose one answer lands in `out`.
CommandCall call_to(std::string name, std::string args, std::optional<Answer>& out) {
  // The lambda captures `out` by reference, so the optional must outlive the call; a second answer
  // would overwrite the first.
  return CommandCall(std::move(name), std::move(args), [&out](bool ok, std::string json) { out = Answer{ok, json}; });
}

// One message passed to the registry's channel-send hook: target window, channel number and JSON
// text.
struct Sent {
  std::string window;
  std::uint64_t channel;
  std::string json;
};

class RegistryTest : public ::testing::Test {
 protected:
  ServiceRegistry registry;
  std::vector<Sent> sent;
  void SetUp() override {
    // Installed before each test so that emits routed through registry.channel_send() land in
    // `sent` and can be checked afterwards.
    registry.set_channel_send([this](std::string_view w, std::uint64_t c, std::string j) {
      sent.push_back({std::string(w), c, std::move(j)});
    });
  }
  // Fails the test when handle returns false, meaning the registry did not claim the command; the
  // result stays empty when nothing resolved the call before handle returned.
  std::optional<Answer> run(std::string name, std::string args = "{}") {
    std::optional<Answer> answer;
    CommandCall call = call_to(std::move(name), std::move(args), answer);
    EXPECT_TRUE(registry.handle(call));
    return answer;
  }
};

}  // namespace

TEST_F(RegistryTest, KeepsServicesInTheOrderAdded) {
  // "shell" is added twice; the expected list shows the second add is ignored and the first
  // position is kept.
  for (auto id : {"positioner", "shell", "fs", "shell"}) registry.add(id);
  EXPECT_EQ(registry.ids(), (std::vector<std::string>{"positioner", "shell", "fs"}));
}

TEST_F(RegistryTest, RunsPluggedOperationsAndRefusesTheRest) {
  registry.add("os");
  std::string seen_label;
  ASSERT_TRUE(registry.set_operation("os", "hostname", [&](const CommandCall& call, const OperationContext& ctx) {
    seen_label = ctx.window_label;
    call.resolve("\"box\"");
  }));
  EXPECT_FALSE(registry.set_operation("nosuch", "x", nullptr));

  // Commands take the form "plugin:SERVICE|OPERATION".
  auto ok = run("plugin:os|hostname");
  ASSERT_TRUE(ok);
  EXPECT_TRUE(ok->ok);
  EXPECT_EQ(ok->json, "\"box\"");
  // With no CallerScope active, the operation sees the label "main".
  EXPECT_EQ(seen_label, "main");
  {
    CallerScope scope("other");
    run("plugin:os|hostname");
    EXPECT_EQ(seen_label, "other");
  }
  EXPECT_EQ(CallerScope::current(), "main");

  // Each refusal is answered with ok false and a JSON string: an operation that was never plugged,
  // a service that was never added, and a command with no "|" part.
  auto unsupported = run("plugin:os|arch");
  ASSERT_TRUE(unsupported);
  EXPECT_FALSE(unsupported->ok);
  EXPECT_EQ(unsupported->json, "\"plugin:os|arch is not supported\"");
  auto missing = run("plugin:autostart|enable");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->json, "\"Service autostart is not registered\"");
  auto bare = run("plugin:os");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->json, "\"Command plugin:os not found\"");

  // A command without the "plugin:" prefix is not claimed: handle returns false and the callback
  // is never called.
  std::optional<Answer> none;
  CommandCall command = call_to("get_drive", "{}", none);
  EXPECT_FALSE(registry.handle(command));
  EXPECT_FALSE(none);
}

TEST_F(RegistryTest, WindowEventsReachTheirChannelsUntilRemoved) {
  registry.add("event");
  EventHub hub;
  hub.install_operations(registry);

  // The first listener is bound to the window "main" through `target`; the second has no target
  // and is for a different event.
  auto first = run("plugin:event|listen",
                   R"({"event":"window-close-requested","target":{"kind":"Window","label":"main"},"handler":{"__channel__":5}})");
  auto second = run("plugin:event|listen", R"({"event":"window-theme-changed","handler":{"__channel__":6}})");
  ASSERT_TRUE(first && first->ok && second && second->ok);
  // The answer's raw JSON text is the listener id; it is spliced unchanged into the expected
  // message and into the unlisten arguments.
  const std::string id = first->json;

  // emit returns how many channels it reached: 1 for "main" (channel 5), 0 for "other", because
  // the close listener targets "main".
  EXPECT_EQ(hub.emit("main", kCloseRequested, "null", registry.channel_send()), 1u);
  EXPECT_EQ(hub.emit("other", kCloseRequested, "null", registry.channel_send()), 0u);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].window, "main");
  EXPECT_EQ(sent[0].channel, 5u);
  EXPECT_EQ(sent[0].json, R"({"event":"window-close-requested","id":)" + id + R"(,"payload":null})");

  // Unlisten by eventId removes only that listener; the theme listener on "main" stays.
  auto removed = run("plugin:event|unlisten", R"({"event":"window-close-requested","eventId":)" + id + "}");
  ASSERT_TRUE(removed && removed->ok);
  EXPECT_FALSE(hub.has_listeners("main", kCloseRequested));
  EXPECT_TRUE(hub.has_listeners("main", kThemeChanged));
  EXPECT_EQ(hub.emit("main", kCloseRequested, "null", registry.channel_send()), 0u);

  // Listen arguments without a handler channel are refused with ok false.
  auto bad = run("plugin:event|listen", R"({"event":"x"})");
  ASSERT_TRUE(bad);
  EXPECT_FALSE(bad->ok);
}

// A channel id is read only from an object holding "__channel__"; a bare number, a missing key and
// text that is not JSON all give nullopt.
TEST(ChannelId, ReadsTheChannelOfAnArgument) {
  EXPECT_EQ(channel_id(R"({"onEvent":{"__channel__":12}})", "onEvent"), 12u);
  EXPECT_EQ(channel_id(R"({"onEvent":12})", "onEvent"), std::nullopt);
  EXPECT_EQ(channel_id(R"({})", "onEvent"), std::nullopt);
  EXPECT_EQ(channel_id("nonsense", "onEvent"), std::nullopt);
}

TEST(DragPayload, CarriesPositionAndDroppedPaths) {
  // With no paths, the "paths" key is left out. Quotes inside paths are escaped, and the invalid
  // byte 0xff comes out as the UTF-8 replacement character EF BF BD.
  EXPECT_EQ(drag_payload(nullptr, 10, 20), R"({"position":{"x":10,"y":20}})");
  const std::vector<std::string> paths{"/home/me/project", "/home/me/a \"b\"", "/home/me/bad\xff"};
  EXPECT_EQ(drag_payload(&paths, 0, -1),
            "{\"paths\":[\"/home/me/project\",\"/home/me/a \\\"b\\\"\",\"/home/me/bad\xEF\xBF\xBD\"],"
            "\"position\":{\"x\":0,\"y\":-1}}");
}
