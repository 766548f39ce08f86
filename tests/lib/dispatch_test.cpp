/*
 * Tests dispatch_command against command_table. kExpected lists every row in table order with its
 * scheduling, reply kind and argument specs, and the table test compares the real table to it
 * field by field. The other tests dispatch through call(), which waits on an AnswerBox, and check
 * the rules for argument rejection. Unknown names are refused with no answer, Immediate commands
 * answer before dispatch returns, and Task commands run later on Runtime workers, which
 * BusyWorkers holds busy to make that visible. Errors from a command's body come back unchanged,
 * and a few commands get checks of their own.
 */
#include "lib/dispatch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "answers.h"
#include "lib/runtime.h"
#include "tree.h"

namespace bramblebox::lib {
namespace {

using testing::Answer;
using testing::AnswerBox;
using testing::rejected;
using testing::TempDir;

// One expected table row, with the same fields CommandSpec is compared on.
struct ExpectedCommand {
  std::string_view name;
  Where where;
  std::vector<ArgSpec> args;
  Reply reply;
};

constexpr ArgSpec text(std::string_view key) { return {key, ArgKind::Text}; }

// Every command the page may call, in table order.
const std::vector<ExpectedCommand> kExpected = {
    {"get_drive", Where::Immediate, {text("path")}, Reply::Drive},
    {"set_warning", Where::Immediate, {text("path"), text("warning")}, Reply::Drive},
    {"remove_drive", Where::Task, {text("path")}, Reply::Null},
    {"check_create_new_version", Where::Task, {text("path")}, Reply::Bool},
    {"create_new_version",
     Where::Task,
     {text("path"), text("author"), {"label", ArgKind::OptionalText}},
     Reply::Drive},
    {"switch_version", Where::Task, {text("path"), text("version"), text("author")}, Reply::Drive},
    {"set_version_label", Where::Task, {text("path"), text("version"), text("label")}, Reply::Drive},
    {"keep_version", Where::Task, {text("path"), text("version")}, Reply::Drive},
    {"set_keep_hours", Where::Task, {text("path"), {"hours", ArgKind::U32}}, Reply::Drive},
    {"remove_version", Where::Task, {text("path"), text("version")}, Reply::Drive},
    {"create_preview", Where::Task, {text("path"), text("version")}, Reply::Text},
    {"remove_previews", Where::Task, {}, Reply::Null},
    {"zip_version", Where::Task, {text("drivePath"), text("versionId"), text("targetPath")}, Reply::Text},
    {"send_feedback", Where::Task, {text("message")}, Reply::Text},
};

// A linear search of the table that returns nullptr for names it lacks; tests skip those names,
// since the order check already reports them.
const CommandSpec* find_command(std::string_view name) {
  for (const auto& spec : command_table())
    if (spec.name == name) return &spec;
  return nullptr;
}

/// Dispatches and waits for the answer.
Answer call(std::string_view name, std::string args) {
  // dispatch_command must accept the call. The wait lasts up to AnswerBox's default of 30 s, and
  // on timeout a sentinel answer is returned, so comparisons fail rather than the test crashing.
  auto box = AnswerBox::make();
  EXPECT_TRUE(dispatch_command(box->call(std::string(name), std::move(args)))) << name;
  auto answer = box->wait();
  EXPECT_TRUE(answer.has_value()) << name << " was not answered";
  return answer.value_or(Answer{false, "(no answer)"});
}

// Example: missing("path", "get_drive") gives "invalid args `path` for command `get_drive`:
// command get_drive missing required key path".
std::string invalid(std::string_view key, std::string_view name, std::string_view cause) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(name) + "`: " + std::string(cause);
}
std::string missing(std::string_view key, std::string_view name) {
  return invalid(key, name, "command " + std::string(name) + " missing required key " + std::string(key));
}

/// True when the answer is a rejection for `key` of command `name` (any cause).
bool rejected_for(const Answer& answer, std::string_view key, std::string_view name) {
  // An empty cause yields the bare message prefix, and a leading quote is added because rejections
  // are JSON strings. The prefix is compared without decoding, so this works only while the key
  // and name contain nothing that JSON would escape.
  return !answer.ok && answer.json.starts_with("\"" + invalid(key, name, ""));
}

TEST(CommandTable, MatchesTheDocumentedCommands) {
  auto table = command_table();
  std::vector<std::string_view> present, expected_present;
  for (const auto& spec : table) present.push_back(spec.name);
  for (const auto& expected : kExpected) expected_present.push_back(expected.name);
  // Comparing the whole name sequence catches missing, extra and reordered rows all at once.
  EXPECT_EQ(present, expected_present) << "rows must follow the documented order";

  for (const auto& expected : kExpected) {
    const CommandSpec* spec = find_command(expected.name);
    if (!spec) continue;
    EXPECT_EQ(spec->where, expected.where) << expected.name;
    EXPECT_EQ(spec->reply, expected.reply) << expected.name;
    // ASSERT keeps the index loop below within both argument lists.
    ASSERT_EQ(spec->args.size(), expected.args.size()) << expected.name;
    for (std::size_t i = 0; i < expected.args.size(); ++i) {
      EXPECT_EQ(spec->args[i].key, expected.args[i].key) << expected.name;
      EXPECT_EQ(spec->args[i].kind, expected.args[i].kind) << expected.name << " " << expected.args[i].key;
    }
  }
}

/// A value of the right kind and one of the wrong kind for each argument type.
std::string good_value(ArgKind kind) { return kind == ArgKind::U32 ? "1" : "\"x\""; }
// A U32 argument gets the string "1" as its wrong value, and a text argument gets the number 7.
std::string bad_value(ArgKind kind) { return kind == ArgKind::U32 ? "\"1\"" : "7"; }

// For every present command and every argument: with the earlier arguments
// right, leaving the argument out or giving it the wrong type rejects the call
// for that very key; the body never runs since a later key is always wrong.
TEST(CommandTable, RejectsEachArgumentInOrder) {
  // Trace for set_warning: {"unknown":0} must miss path and {"path":7} must be rejected for path.
  // Then earlier becomes "path":"x", and {"path":"x","unknown":0} must miss warning while
  // {"path":"x","warning":7} must be rejected for warning.
  for (const auto& expected : kExpected) {
    if (!find_command(expected.name)) continue;
    std::string earlier;  // the right members for the keys before `arg`, each followed by ","
    for (const auto& arg : expected.args) {
      std::string key = testing::json_string(arg.key);
      // An OptionalText argument may be left out, so only its wrong-type case is checked.
      if (arg.kind != ArgKind::OptionalText) {
        EXPECT_EQ(call(expected.name, "{" + earlier + "\"unknown\":0}"), rejected(missing(arg.key, expected.name)));
      }
      Answer wrong = call(expected.name, "{" + earlier + key + ":" + bad_value(arg.kind) + "}");
      EXPECT_TRUE(rejected_for(wrong, arg.key, expected.name)) << wrong.json;
      // A value of the wrong type must be reported as a type error, not as a missing key.
      EXPECT_TRUE(wrong.json.find(" missing required key ") == std::string::npos) << wrong.json;
      earlier += key + ":" + good_value(arg.kind) + ",";
    }
  }
}

TEST(Dispatch, UnknownNamesAreNotHandled) {
  // These names differ from real ones by case, whitespace or one character, or are empty or shaped
  // like another handler's name; none is dispatched and the call is never answered.
  for (std::string name : {"Get_drive", "get_drive ", " get_drive", "GET_DRIVE", "get_driv", "get_drivee", "", "plugin:fs|exists"}) {
    auto box = AnswerBox::make();
    EXPECT_FALSE(dispatch_command(box->call(name, R"({"path":"/"})"))) << name;
    EXPECT_EQ(box->count(), 0) << name;
  }
}

TEST(Dispatch, KeysAreCaseSensitive) {
  TempDir dir;
  // "Path" does not satisfy "path", so the call is rejected as missing the key.
  EXPECT_EQ(call("get_drive", R"({"Path":")" + dir.path() + "\"}"), rejected(missing("path", "get_drive")));
}

TEST(Dispatch, ImmediateCommandIsAnsweredBeforeDispatchReturns) {
  TempDir dir;
  // Both a valid path and a missing-key rejection are answered during the dispatch call itself.
  for (std::string args : {R"({"path":")" + dir.path() + "\"}", std::string("{}")}) {
    auto box = AnswerBox::make();
    ASSERT_TRUE(dispatch_command(box->call("get_drive", args)));
    ASSERT_TRUE(box->now().has_value()) << args;
  }
  auto box = AnswerBox::make();
  ASSERT_TRUE(dispatch_command(box->call("set_warning", R"({"path":")" + dir.path() + R"(","warning":"folder_moved"})")));
  auto answer = box->now();
  ASSERT_TRUE(answer.has_value());
  EXPECT_TRUE(answer->ok) << answer->json;
  // The drive JSON in the answer carries the warning that was just set.
  EXPECT_NE(answer->json.find("\"folder_moved\""), std::string::npos) << answer->json;
}

/// Keeps every runtime worker busy until released, so no queued task can start.
class BusyWorkers {
 public:
  // Starts one blocking job for each worker and waits up to 30 s until that many jobs report busy.
  // Any task dispatched afterwards must then wait for release.
  BusyWorkers() : state_(std::make_shared<State>()) {
    std::size_t count = Runtime::instance().worker_count();
    for (std::size_t i = 0; i < count; ++i) {
      // Each job holds its own share of the state, so a job that wakes late never touches freed
      // memory.
      Runtime::instance().spawn([state = state_] {
        std::unique_lock lock(state->mutex);
        ++state->busy;
        state->changed.notify_all();
        state->changed.wait(lock, [&] { return state->released; });
      });
    }
    std::unique_lock lock(state_->mutex);
    state_->changed.wait_for(lock, std::chrono::seconds(30), [&] { return state_->busy == count; });
  }
  // Releasing in the destructor frees the workers even when an ASSERT leaves the test early.
  ~BusyWorkers() { release(); }
  void release() {
    std::lock_guard lock(state_->mutex);
    state_->released = true;
    state_->changed.notify_all();
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t busy = 0;
    bool released = false;
  };
  std::shared_ptr<State> state_;
};

TEST(Dispatch, TaskCommandReturnsBeforeItsBodyRuns) {
  TempDir dir;
  for (const auto& expected : kExpected) {
    // Only commands with arguments: their bodies cannot run on "[]".
    if (expected.where != Where::Task || expected.args.empty() || !find_command(expected.name)) continue;
    BusyWorkers busy;
    auto box = AnswerBox::make();
    // Arguments that fail at once: an answer would mean the task has run.
    ASSERT_TRUE(dispatch_command(box->call(std::string(expected.name), "[]")));
    EXPECT_FALSE(box->now().has_value()) << expected.name;
    // Once released, the queued task runs and must answer within the wait.
    busy.release();
    EXPECT_TRUE(box->wait().has_value()) << expected.name;
  }
  // A remove_drive on an existing folder is also deferred, and it answers a success of null once
  // the workers are free.
  BusyWorkers busy;
  auto box = AnswerBox::make();
  ASSERT_TRUE(dispatch_command(box->call("remove_drive", R"({"path":")" + dir.path() + "\"}")));
  EXPECT_FALSE(box->now().has_value());
  busy.release();
  EXPECT_EQ(box->wait(), (Answer{true, "null"}));
}

TEST(Dispatch, BodyFailureIsRejectedWithItsTextUnchanged) {
  TempDir dir;
  // A path inside the temporary folder that is never created.
  std::string gone = dir / "gone";
  Answer immediate = call("get_drive", R"({"path":")" + gone + "\"}");
  Answer task = call("remove_drive", R"({"path":")" + gone + "\"}");
  EXPECT_EQ(immediate, rejected("Path \"" + gone + "\" does not exist"));
  // A failed body gives the same rejection whether the command is Immediate or Task.
  EXPECT_EQ(task, immediate);
  EXPECT_EQ(call("get_drive", R"({"path":""})"), rejected("Path is empty"));
}

TEST(Dispatch, CreateNewVersionTreatsNullLabelAsAbsent) {
  TempDir dir;
  std::string gone = dir / "gone";
  Answer absent = call("create_new_version", R"({"path":")" + gone + R"(","author":"me"})");
  // A null label and an absent label must give the identical answer, which is the path error
  // rather than a label rejection.
  EXPECT_EQ(call("create_new_version", R"({"path":")" + gone + R"(","author":"me","label":null})"), absent);
  EXPECT_FALSE(rejected_for(absent, "label", "create_new_version")) << absent.json;
}

// With one file, a version can be created. Right after creating version 1 no new version is due,
// and changing the file's contents makes one due again.
TEST(Dispatch, CreateAndCheckNewVersionAnswerThroughTheTable) {
  TempDir dir;
  testing::write_file(dir / "a.txt", "one");
  const std::string path = R"({"path":")" + dir.path() + R"(")";
  EXPECT_EQ(call("check_create_new_version", path + "}"), (Answer{true, "true"}));
  Answer created = call("create_new_version", path + R"(,"author":"me","label":"start"})");
  ASSERT_TRUE(created.ok) << created.json;
  EXPECT_NE(created.json.find(R"("current":"1")"), std::string::npos) << created.json;
  EXPECT_NE(created.json.find(R"("label":"start","author":"me")"), std::string::npos) << created.json;
  EXPECT_EQ(call("check_create_new_version", path + "}"), (Answer{true, "false"}));
  testing::write_file(dir / "a.txt", "two");
  EXPECT_EQ(call("check_create_new_version", path + "}"), (Answer{true, "true"}));
}

// Unlike create_new_version, set_version_label takes label as required Text, so leaving it out is
// a missing-key rejection.
TEST(Dispatch, SetVersionLabelRequiresTheLabel) {
  EXPECT_EQ(call("set_version_label", R"({"path":"/nowhere","version":"1"})"),
            rejected(missing("label", "set_version_label")));
}

TEST(Dispatch, SetKeepHoursDecodesOnlyWholeNumbersInRange) {
  TempDir dir;
  // json_string escapes the folder's path so that it forms a valid JSON member.
  std::string path = "{\"path\":" + testing::json_string(dir.path()) + ",\"hours\":";
  for (std::string hours : {"24", "0", "4294967295"}) {
    Answer answer = call("set_keep_hours", path + hours + "}");
    // These values must pass argument decoding; the answer may still fail for other reasons, just
    // not because of hours.
    EXPECT_FALSE(rejected_for(answer, "hours", "set_keep_hours")) << hours << ": " << answer.json;
  }
  for (std::string hours : {"24.5", "-1", "4294967296", "\"24\""}) {
    Answer answer = call("set_keep_hours", path + hours + "}");
    EXPECT_TRUE(rejected_for(answer, "hours", "set_keep_hours")) << hours << ": " << answer.json;
  }
}

TEST(Dispatch, ZipVersionWantsDrivePath) {
  // The command reads drivePath, so giving "path" instead leaves drivePath missing.
  EXPECT_EQ(call("zip_version", R"({"path":"/p","versionId":"1","targetPath":"/t.zip"})"),
            rejected(missing("drivePath", "zip_version")));
}

}  // namespace
}  // namespace bramblebox::lib
