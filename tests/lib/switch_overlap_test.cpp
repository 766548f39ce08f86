// Labels and keep marks sent while a switch of the same drive runs, through
// bramblebox-invoke --batch: none of them is lost when the switch stores its
// result.
#include <gtest/gtest.h>

#include <string>

#include "answers.h"
#include "child.h"
#include "drive/commands.h"
#include "drive/index_json.h"
#include "tree.h"

namespace bramblebox::testing {
namespace {

const std::string kInvoke = std::string(BB_BINARY_DIR) + "/bramblebox-invoke";

std::string request(std::string_view name, const std::string& args) {
  return "{\"name\":" + json_string(name) + ",\"args\":" + args + "}\n";
}

/// The "i" of an answer line {"i":N,...}.
int answer_index(const std::string& line) { return std::stoi(line.substr(5)); }

TEST(SwitchOverlap, LabelsAndKeepMarksStoredDuringASwitchSurvive) {
  TempDir drive;
  // Enough changed files that the switch takes a while to remove and restore them.
  Tree first, second;
  for (int i = 0; i < 1500; ++i) {
    std::string name = "f" + std::to_string(i % 40) + "/file" + std::to_string(i) + ".txt";
    first.push_back({name, std::string(4096, 'a') + std::to_string(i)});
    second.push_back({name, std::string(4096, 'b') + std::to_string(i)});
  }
  build_tree(drive.path(), first);
  ASSERT_TRUE(drive::create_new_version(drive.path(), "tester", std::nullopt));
  build_tree(drive.path(), second);
  auto recorded = drive::create_new_version(drive.path(), "tester", std::nullopt);
  ASSERT_TRUE(recorded);
  ASSERT_EQ(recorded->index.current, "2");

  const std::string path = json_string(drive.path());
  Child child({kInvoke, "--batch"});
  child.write_stdin(request("switch_version", "{\"path\":" + path + ",\"version\":\"1\",\"author\":\"tester\"}"));
  // One label or keep mark at a time, each sent once the one before has been
  // answered, until the switch answers.
  int sent = 0, answered_before_switch = 0;
  std::string last_label;
  bool switched = false;
  auto send_next = [&] {
    ++sent;
    if (sent % 2) {
      last_label = "label " + std::to_string(sent);
      child.write_stdin(request("set_version_label", "{\"path\":" + path + ",\"version\":\"2\",\"label\":" +
                                                         json_string(last_label) + "}"));
    } else {
      child.write_stdin(request("keep_version", "{\"path\":" + path + ",\"version\":\"1\"}"));
    }
  };
  send_next();
  while (!switched) {
    auto line = child.read_line(std::chrono::seconds(120));
    ASSERT_TRUE(line) << "no answer; stderr: " << child.err();
    ASSERT_NE(line->find("\"ok\":"), std::string::npos) << *line;
    if (answer_index(*line) == 0) {
      switched = true;
    } else {
      ++answered_before_switch;
      send_next();
    }
  }
  ASSERT_EQ(child.finish(), 0) << child.err();
  // At least one call ran while the switch was running (after it began and
  // before it answered).
  EXPECT_GE(answered_before_switch, 1);
  EXPECT_GE(sent, 2) << "no keep mark was sent while the switch ran";

  auto index = drive::read_index(read_file(drive / ".bramblebox/index.json"));
  ASSERT_TRUE(index);
  EXPECT_EQ(index->current, "1");
  EXPECT_EQ(index->versions["2"].label, last_label);
  EXPECT_TRUE(index->versions["1"].keep);
  for (int i : {0, 1, 777, 1499}) EXPECT_EQ(read_file(drive / first[i].path), first[i].content) << first[i].path;
}

}  // namespace
}  // namespace bramblebox::testing
