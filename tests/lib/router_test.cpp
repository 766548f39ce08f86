/*
 * Tests route_call, which sends each CommandCall to one of three places: the command dispatcher, a
 * replaceable service handler for names of the form "plugin:id|method", or a "not found"
 * rejection. The route helper wraps a name and args in an AnswerBox call and returns the answer it
 * receives. The service handler is global state, so the tests reset it to nullptr before and after
 * use.
 */
#include "lib/router.h"

#include <gtest/gtest.h>

#include "answers.h"
#include "tree.h"

namespace bramblebox::lib {
namespace {

using testing::Answer;
using testing::AnswerBox;
using testing::rejected;

std::optional<Answer> route(std::string name, std::string args = "{}") {
  auto box = AnswerBox::make();
  route_call(box->call(std::move(name), std::move(args)));
  return box->wait();
}

TEST(Router, UnmatchedNamesAreRejectedWithTheNameAsCalled) {
  // Names that differ from a command only in case or whitespace, the empty name, and "plugin"
  // without a colon are all rejected, echoing the name exactly as it was sent.
  for (std::string name : {"Get_drive", "get_drive ", " get_drive", "GET_DRIVE", "get_drive\t", "nope", "", "plugin"}) {
    EXPECT_EQ(route(name), rejected("Command " + name + " not found")) << name;
  }
}

TEST(Router, CommandsGoToTheDispatcher) {
  testing::TempDir dir;
  auto answer = route("get_drive", "{\"path\":" + testing::json_string(dir.path()) + "}");
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->ok) << answer->json;
  // With the default "{}" args, get_drive reaches the dispatcher and fails its own argument check.
  EXPECT_EQ(route("get_drive"),
            rejected("invalid args `path` for command `get_drive`: command get_drive missing required key path"));
}

TEST(Router, ServiceCallsGoToTheServiceHandler) {
  set_service_handler(nullptr);
  // With no handler set, a service call is rejected using the id found between "plugin:" and "|".
  EXPECT_EQ(route("plugin:dialog|message"), rejected("Service dialog is not available"));

  std::vector<std::string> seen;
  set_service_handler([&](CommandCall& call) {
    seen.push_back(call.name());
    // Returning false declines the call, and the router then rejects it as unavailable, as the fs
    // case shows.
    if (!call.name().starts_with("plugin:os|")) return false;
    call.resolve("\"linux\"");
    return true;
  });
  EXPECT_EQ(route("plugin:os|platform"), (Answer{true, "\"linux\""}));
  EXPECT_EQ(route("plugin:fs|exists", R"({"path":"/"})"), rejected("Service fs is not available"));
  // Application commands never reach the service handler.
  EXPECT_EQ(route("nope"), rejected("Command nope not found"));
  EXPECT_EQ(seen, (std::vector<std::string>{"plugin:os|platform", "plugin:fs|exists"}));
  // The handler captures seen by reference, so it is cleared before seen goes out of scope.
  set_service_handler(nullptr);
}

}  // namespace
}  // namespace bramblebox::lib
