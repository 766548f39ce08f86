/*
 * Tests the parsers that turn a page's JSON argument text into message-dialog and file-dialog
 * options, and tests save_start, which splits a default save path into a starting folder and a
 * file name. The parsers return an expected-style result. Absent optional fields take defaults. A
 * required field that is missing, a field of the wrong type or an unknown kind fails with an error
 * that names the field.
 */
#include <gtest/gtest.h>

#include "shell/dialog_options.h"

using namespace bramblebox::shell;

TEST(DialogOptions, MessageArguments) {
  auto full = read_message_options(R"({"message":"Are you sure?","title":"Remove version 3?","kind":"warning"})");
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(full->message, "Are you sure?");
  EXPECT_EQ(full->title, "Remove version 3?");
  EXPECT_EQ(full->kind, DialogKind::Warning);

  // A null title is treated like an absent one, giving an empty title, and kind defaults to Info.
  auto plain = read_message_options(R"({"message":"Sorry","title":null})");
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_EQ(plain->title, "");
  EXPECT_EQ(plain->kind, DialogKind::Info);
  EXPECT_EQ(read_message_options(R"({"message":"x","kind":"error"})")->kind, DialogKind::Error);

  struct Case {
    const char* args;
    const char* error;
  } bad[] = {
      {R"({})", "invalid dialog arguments: `message`"},
      {R"({"message":3})", "invalid dialog arguments: `message`"},
      {R"({"message":"x","kind":"loud"})", "invalid dialog arguments: `kind`"},
      {R"({"message":"x","title":false})", "invalid dialog arguments: `title`"},
      {R"([1])", "invalid dialog arguments: expected a JSON object"},
  };
  // Each bad input must fail with exactly the listed message, so changing the wording breaks these
  // cases.
  for (const auto& c : bad) {
    auto result = read_message_options(c.args);
    ASSERT_FALSE(result) << c.args;
    EXPECT_EQ(result.error(), c.error) << c.args;
  }
}

TEST(DialogOptions, FileDialogArguments) {
  auto save = read_file_dialog_options(
      R"({"options":{"title":"Save version as zip to share","defaultPath":"/home/me/p/../v1.zip","filters":[{"name":"Zip files","extensions":["zip"]}]}})");
  ASSERT_TRUE(save) << save.error();
  EXPECT_EQ(save->title, "Save version as zip to share");
  // The default path is kept exactly as given; resolving its dot segments is left to save_start.
  EXPECT_EQ(save->default_path, "/home/me/p/../v1.zip");
  ASSERT_EQ(save->filters.size(), 1u);
  EXPECT_EQ(save->filters[0].name, "Zip files");
  EXPECT_EQ(save->filters[0].extensions, std::vector<std::string>{"zip"});

  auto open = read_file_dialog_options(R"({"options":{"directory":true,"multiple":false}})");
  ASSERT_TRUE(open) << open.error();
  EXPECT_TRUE(open->directory);
  EXPECT_FALSE(open->multiple);
  // An object with no options key is accepted and yields all defaults.
  EXPECT_TRUE(read_file_dialog_options("{}"));

  EXPECT_FALSE(read_file_dialog_options(R"({"options":{"directory":"yes"}})"));
  // A filter needs an extensions list, and every extension must be a string.
  EXPECT_FALSE(read_file_dialog_options(R"({"options":{"filters":[{"name":"Zip"}]}})"));
  EXPECT_FALSE(read_file_dialog_options(R"({"options":{"filters":[{"name":"Zip","extensions":[1]}]}})"));
  // options itself must be an object when present.
  EXPECT_FALSE(read_file_dialog_options(R"({"options":5})"));
}

TEST(DialogOptions, SaveStartsBesideTheDrive) {
  struct Case {
    const char* path;
    const char* folder;
    const char* name;
  } cases[] = {
      {"/home/me/project/../project-v3.zip", "/home/me", "project-v3.zip"},
      {"/home/me/./a//b/x.zip", "/home/me/a/b", "x.zip"},
      {"/x.zip", "/", "x.zip"},
      {"/../../x.zip", "/", "x.zip"},
      {"/home/me/", "/home/me", ""},
      {"x.zip", "", "x.zip"},
      {"", "", ""},
  };
  // Dot segments and doubled slashes are removed lexically, and .. at the root stays at the root.
  // A trailing slash leaves an empty name, while a bare name gets an empty folder; for example
  // /home/me/project/../project-v3.zip gives folder /home/me and name project-v3.zip.
  for (const auto& c : cases) {
    const SaveStart start = save_start(c.path);
    EXPECT_EQ(start.folder, c.folder) << c.path;
    EXPECT_EQ(start.name, c.name) << c.path;
  }
}
