// bramblebox-invoke end to end, through its binary.
#include <gtest/gtest.h>
#include <simdjson.h>

#include <map>
#include <set>

#include "answers.h"
#include "child.h"
#include "tree.h"

namespace bramblebox::testing {
namespace {

// Absolute path of the built bramblebox-invoke program; BB_BINARY_DIR is supplied by the build, so
// these tests run the binary built beside them.
const std::string kInvoke = std::string(BB_BINARY_DIR) + "/bramblebox-invoke";

// Puts the program path in front as argv[0], then hands the arguments, the stdin text and the
// extra environment entries to run_program; the result gives the exit code, stdout and stderr
// checked by every test here.
RunResult invoke(std::vector<std::string> args, const std::string& input = "", const std::vector<std::string>& env = {}) {
  args.insert(args.begin(), kInvoke);
  return run_program(args, input, env);
}

/// A JSON object of text members.
std::string object(std::initializer_list<std::pair<std::string_view, std::string_view>> members) {
  std::string out = "{";
  // A comma goes before every member but the first: with only "{" in out the size is 1, so
  // {{"a","1"},{"b","2"}} yields {"a":"1","b":"2"}. Keys and values both pass through json_string,
  // so every value is a JSON string, never a number or null.
  for (const auto& [key, value] : members) out += (out.size() > 1 ? "," : "") + json_string(key) + ":" + json_string(value);
  return out + "}";
}

// The argument object most drive commands take, for example {"path":"/tmp/x"} with the path quoted
// by json_string.
std::string path_args(const std::string& path) { return "{\"path\":" + json_string(path) + "}"; }

TEST(Invoke, PrintsTheSuccessValueAsOneLine) {
  TempDir dir;
  auto result = invoke({"get_drive", path_args(dir.path())});
  EXPECT_EQ(result.code, 0) << result.err;
  ASSERT_TRUE(result.out.ends_with("}\n")) << result.out;
  // The single newline is the last character, so however large the drive reply is, it is printed
  // on one line.
  EXPECT_EQ(result.out.find('\n'), result.out.size() - 1);
  simdjson::dom::parser parser;
  simdjson::dom::element reply;
  ASSERT_EQ(parser.parse(result.out).get(reply), simdjson::SUCCESS) << result.out;
  EXPECT_EQ(std::string_view(reply["path"]), dir.path());

  // remove_drive succeeds with the JSON value null, printed as the bare text null and a newline.
  auto removed = invoke({"remove_drive", path_args(dir.path())});
  EXPECT_EQ(removed.code, 0) << removed.err;
  EXPECT_EQ(removed.out, "null\n");
}

TEST(Invoke, PrintsTheRejectionAndExitsWithOne) {
  // A missing args object behaves like {}, command names match exactly in case and trailing space,
  // and --help is treated as an ordinary unknown command name.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"get_drive"}, "invalid args `path` for command `get_drive`: command get_drive missing required key path"},
      {{"get_drive", "{}"}, "invalid args `path` for command `get_drive`: command get_drive missing required key path"},
      {{"get_drive", R"({"path":""})"}, "Path is empty"},
      {{"Get_drive", "{}"}, "Command Get_drive not found"},
      {{"get_drive ", "{}"}, "Command get_drive  not found"},
      {{"--help"}, "Command --help not found"},
  };
  for (const auto& [args, text] : cases) {
    auto result = invoke(args);
    EXPECT_EQ(result.code, 1) << args[0];
    // The rejection text is printed on stdout as a quoted JSON string, so a caller can parse both
    // outcomes alike and tell them apart only by the exit code.
    EXPECT_EQ(result.out, json_string(text) + "\n");
  }
}

TEST(Invoke, BadUsageExitsWithTwo) {
  // Usage faults: no arguments, args that are not JSON, an extra argument, and --batch given
  // arguments. Unlike rejections, they print nothing on stdout and write a message to stderr.
  const std::vector<std::string> cases[] = {
      {}, {"get_drive", "{", }, {"get_drive", ""}, {"get_drive", "{\"path\":}"}, {"get_drive", "{}", "extra"},
      {"--batch", "{}"},
  };
  for (const auto& args : cases) {
    auto result = invoke(args);
    // The message names the last argument, or "(none)" when the case has no arguments at all.
    EXPECT_EQ(result.code, 2) << (args.empty() ? "(none)" : args.back());
    EXPECT_EQ(result.out, "");
    EXPECT_FALSE(result.err.empty());
  }
}

TEST(Invoke, PassesDriveLinesOnStandardError) {
  TempDir dir;
  // A plain file named .bramblebox sits where the meta folder must go, so get_drive cannot create
  // it and fails.
  write_file(dir / ".bramblebox", "in the way");
  auto result = invoke({"get_drive", path_args(dir.path())});
  EXPECT_EQ(result.code, 1);
  EXPECT_EQ(result.out, json_string("Failed to create drive meta folder") + "\n");
  // stdout carries only the short rejection, while stderr carries the same text followed by ": "
  // and further detail.
  EXPECT_TRUE(result.err.starts_with("Failed to create drive meta folder: ")) << result.err;
  EXPECT_TRUE(result.err.ends_with("\n"));
}

/// Runs one call that must succeed and returns its reply, parsed.
simdjson::dom::element succeed(simdjson::dom::parser& parser, std::string name, const std::string& args,
                               const std::vector<std::string>& env = {}) {
  // Failures are reported with EXPECT so the calling test goes on; the reply element points into
  // the caller's parser and stays valid only until that parser parses again.
  auto result = invoke({name, args}, "", env);
  EXPECT_EQ(result.code, 0) << name << ": " << result.out << result.err;
  simdjson::dom::element reply;
  EXPECT_EQ(parser.parse(result.out).get(reply), simdjson::SUCCESS) << name << ": " << result.out;
  return reply;
}

// Each kind of reply of the drive commands, as the page receives it.
TEST(Invoke, RepliesOfTheVersionCommands) {
  // home becomes HOME for the preview calls so previews are written under it; out receives the zip
  // file.
  TempDir home, dir, out;
  const std::vector<std::string> env = {"HOME=" + home.path()};
  build_tree(dir.path(), {{"a.txt", "one"}});
  simdjson::dom::parser parser;
  const std::string path = dir.path();

  auto created = succeed(parser, "create_new_version", "{\"path\":" + json_string(path) + R"(,"author":"me","label":null})");
  // The first recorded version gets the id "1" and becomes current.
  EXPECT_EQ(std::string_view(created["index"]["current"]), "1");
  EXPECT_EQ(std::string_view(created["path"]), path);

  // check_create_new_version prints false while the tree matches the current version and true once
  // a file differs; writing "one" back afterwards restores the match for the steps that follow.
  EXPECT_EQ(invoke({"check_create_new_version", path_args(path)}).out, "false\n");
  write_file(dir / "a.txt", "two");
  EXPECT_EQ(invoke({"check_create_new_version", path_args(path)}).out, "true\n");
  write_file(dir / "a.txt", "one");
  // An empty label is stored as an empty string rather than dropped from the version.
  auto labelled = succeed(parser, "set_version_label", object({{"path", path}, {"version", "1"}, {"label", ""}}));
  EXPECT_EQ(std::string_view(labelled["index"]["versions"]["1"]["label"]), "");
  auto kept = succeed(parser, "keep_version", object({{"path", path}, {"version", "1"}}));
  EXPECT_TRUE(bool(kept["index"]["versions"]["1"]["keep"]));
  auto hours = succeed(parser, "set_keep_hours", "{\"path\":" + json_string(path) + R"(,"hours":24})");
  EXPECT_EQ(std::uint64_t(hours["index"]["keep_hours"]), 24u);
  auto preview = invoke({"create_preview", object({{"path", path}, {"version", "1"}})}, "", env);
  EXPECT_EQ(preview.code, 0) << preview.out << preview.err;
  // The opening quote plus the home path is size()+1 characters of the quoted text, so this checks
  // that the printed preview path starts with HOME.
  EXPECT_TRUE(preview.out.starts_with(json_string(home.path()).substr(0, home.path().size() + 1))) << preview.out;
  EXPECT_EQ(invoke({"remove_previews"}, "", env).out, "null\n");
  const std::string target = out / "v1.zip";
  // zip_version takes camelCase keys, unlike the other commands, and answers with the target path
  // it wrote.
  auto zipped = invoke({"zip_version", object({{"drivePath", path}, {"versionId", "1"}, {"targetPath", target}})});
  EXPECT_EQ(zipped.code, 0) << zipped.err;
  EXPECT_EQ(zipped.out, json_string(target) + "\n");
  // Version 1 is the only and current version, so removing it is refused with exit code 1.
  auto refused = invoke({"remove_version", object({{"path", path}, {"version", "1"}})});
  EXPECT_EQ(refused.code, 1);
  EXPECT_EQ(refused.out, json_string("Cannot remove the current version") + "\n");
}

/// The answers of a batch run by line number; fails on a line that is not
/// exactly {"i":N,"ok":V} or {"i":N,"err":V}, or on a number answered twice.
std::map<std::size_t, Answer> batch_answers(const std::string& out) {
  // Keyed by the "i" each line carries, so answers arriving out of order are still matched to
  // their requests.
  std::map<std::size_t, Answer> answers;
  simdjson::dom::parser parser;
  std::size_t start = 0;
  while (start < out.size()) {
    std::size_t end = out.find('\n', start);
    // A trailing fragment with no newline is reported once and ends the scan.
    if (end == std::string::npos) {
      ADD_FAILURE() << "unterminated line: " << out.substr(start);
      break;
    }
    std::string line = out.substr(start, end - start);
    start = end + 1;
    simdjson::dom::object object;
    // Each line must be an object with exactly two members: "i" plus either "ok" or "err".
    if (parser.parse(line).get(object) != simdjson::SUCCESS || object.size() != 2) {
      ADD_FAILURE() << "malformed line: " << line;
      continue;
    }
    std::uint64_t index = object["i"].get_uint64().value_unsafe();
    bool ok = !object["ok"].error();
    // The presence of "ok" selects it; otherwise the "err" member is taken.
    std::string value = simdjson::minify(ok ? object["ok"] : object["err"]);
    std::string prefix = "{\"i\":" + std::to_string(index) + (ok ? ",\"ok\":" : ",\"err\":");
    // The value is printed exactly as answered: compact, so it re-serialises alike.
    EXPECT_EQ(line, prefix + value + "}");
    // emplace returns false when the number is already present, which flags a request answered
    // twice.
    EXPECT_TRUE(answers.emplace(index, Answer{ok, value}).second) << "answered twice: " << index;
  }
  return answers;
}

std::string request(std::string_view name, const std::string& args) {
  // One batch line: the command name and its args object, ending in a newline.
  return "{\"name\":" + json_string(name) + ",\"args\":" + args + "}\n";
}

TEST(InvokeBatch, AnswersEveryLineOnceWithItsNumber) {
  TempDir a, b;
  // Lines are numbered from 0: get_drive, "not json", remove_drive, a blank line, an unknown name,
  // an array, no name, no args, a service call, and args that are the number 7. That makes ten
  // lines and nine answers.
  std::string input = request("get_drive", path_args(a.path())) + "not json\n" + request("remove_drive", path_args(b.path())) +
                      "\n" + request("nope", "{}") + "[1]\n" + R"({"args":{}})" "\n" + R"({"name":"get_drive"})" "\n" +
                      request("plugin:dialog|message", "{}") + request("get_drive", "7");
  auto result = invoke({"--batch"}, input);
  // The batch itself exits with 0 even though several lines fail; each failure is reported only in
  // its own answer.
  EXPECT_EQ(result.code, 0) << result.err;
  auto answers = batch_answers(result.out);
  // Line 3 is blank: counted, not answered.
  EXPECT_EQ(answers.size(), 9u);
  EXPECT_TRUE(answers[0].ok);
  EXPECT_EQ(answers[2], (Answer{true, "null"}));
  EXPECT_FALSE(answers.contains(3));
  EXPECT_EQ(answers[4], rejected("Command nope not found"));
  for (std::size_t malformed : {1, 5, 6}) {
    EXPECT_FALSE(answers[malformed].ok) << malformed;
    EXPECT_TRUE(answers[malformed].json.starts_with("\"input line ")) << answers[malformed].json;
  }
  const std::string no_path = "invalid args `path` for command `get_drive`: command get_drive missing required key path";
  EXPECT_EQ(answers[7], rejected(no_path));
  EXPECT_EQ(answers[8], rejected("Service dialog is not available"));
  // Args given as the number 7 give the same missing-path rejection as a request with no args.
  EXPECT_EQ(answers[9], rejected(no_path));
}

TEST(InvokeBatch, DispatchesEachLineAsSoonAsItIsRead) {
  TempDir a, b;
  // The child's stdin stays open between writes, and read_line waits for one answer line at a
  // time.
  Child child({kInvoke, "--batch"});
  // Each answer comes while stdin is still open, so calls are not held until the end of input.
  child.write_stdin(request("get_drive", path_args(a.path())));
  auto first = child.read_line();
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE(first->starts_with("{\"i\":0,\"ok\":{")) << *first;
  child.write_stdin(request("remove_drive", path_args(a.path())));
  // The second request is numbered 1 and is answered with null.
  EXPECT_EQ(child.read_line(), "{\"i\":1,\"ok\":null}");
  EXPECT_EQ(child.finish(), 0);
}

TEST(InvokeBatch, OverlappingCallsAllAnswer) {
  std::vector<std::unique_ptr<TempDir>> dirs;
  std::string input;
  for (int i = 0; i < 24; ++i) {
    dirs.push_back(std::make_unique<TempDir>());
    // Even lines get a drive and odd lines remove one, each in its own folder, so the 24 calls may
    // finish in any order.
    input += request(i % 2 ? "remove_drive" : "get_drive", path_args(dirs.back()->path()));
  }
  auto result = invoke({"--batch"}, input);
  EXPECT_EQ(result.code, 0) << result.err;
  auto answers = batch_answers(result.out);
  ASSERT_EQ(answers.size(), 24u);
  for (const auto& [index, answer] : answers) {
    EXPECT_TRUE(answer.ok) << index << ": " << answer.json;
    if (index % 2) EXPECT_EQ(answer.json, "null");
    else EXPECT_NE(answer.json.find(json_string(dirs[index]->path())), std::string::npos);
  }
}

// Marks on two versions of one drive sent back to back may run at once; neither
// may undo the other.
TEST(InvokeBatch, BackToBackKeepsOfOneDriveBothStay) {
  TempDir dir;
  const std::string path = dir.path();
  const std::string create = "{\"path\":" + json_string(path) + R"(,"author":"me"})";
  build_tree(path, {{"a.txt", "one"}});
  ASSERT_EQ(invoke({"create_new_version", create}).code, 0);
  write_file(dir / "a.txt", "two");
  // Changing a.txt before the second call gives the drive a second version, "2".
  ASSERT_EQ(invoke({"create_new_version", create}).code, 0);

  auto result = invoke({"--batch"}, request("keep_version", object({{"path", path}, {"version", "1"}})) +
                                        request("keep_version", object({{"path", path}, {"version", "2"}})));
  EXPECT_EQ(result.code, 0) << result.err;
  auto answers = batch_answers(result.out);
  ASSERT_EQ(answers.size(), 2u);
  simdjson::dom::parser parser;
  for (const auto& [index, answer] : answers) {
    ASSERT_TRUE(answer.ok) << answer.json;
    simdjson::dom::element drive = parser.parse(answer.json);
    // Answer 0 keeps version 1 and answer 1 keeps version 2; each reply must already show its own
    // mark.
    EXPECT_TRUE(bool(drive["index"]["versions"][index == 0 ? "1" : "2"]["keep"])) << answer.json;
  }
  // Reading the drive again afterwards shows that on disk neither store overwrote the other's
  // mark.
  auto final_state = succeed(parser, "get_drive", path_args(path));
  EXPECT_TRUE(bool(final_state["index"]["versions"]["1"]["keep"]));
  EXPECT_TRUE(bool(final_state["index"]["versions"]["2"]["keep"]));
}

TEST(InvokeBatch, EmptyInputExitsAtOnce) {
  // With empty stdin, batch mode exits at once with code 0 and prints nothing.
  auto result = invoke({"--batch"});
  EXPECT_EQ(result.code, 0);
  EXPECT_EQ(result.out, "");
}

}  // namespace
}  // namespace bramblebox::testing
