/*
 * Tests the file service in two ways: through the direct helpers write_text_file, read_text_file,
 * file_lstat and file_status_json, and through the same operations reached by name from the fs|
 * command table. The run helper builds a CommandCall whose reply callback stores the answer, runs
 * the matching entry of file_operations() on it, and expects the reply to have arrived by the time
 * run returns. Each test works in its own TempDir filled by build_tree, where a name ending in a
 * slash is a folder and a value starting with -> makes a symbolic link to the rest of the text.
 */
#include "shell/file_service.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>

#include "tree.h"

using namespace bramblebox::shell;
using bramblebox::testing::build_tree;
using bramblebox::testing::read_file;
using bramblebox::testing::read_tree;
using bramblebox::testing::TempDir;
using bramblebox::testing::Tree;

namespace {

/// Runs fs|OPERATION with `args` and gives its answer: ok and JSON text.
std::pair<bool, std::string> run(std::string_view operation, std::string args) {
  // The answer stays empty unless the operation replies before run returns.
  std::optional<std::pair<bool, std::string>> answer;
  bramblebox::lib::CommandCall call("fs|" + std::string(operation), std::move(args),
                                    [&answer](bool ok, std::string json) { answer = {ok, std::move(json)}; });
  // The second argument is a callback that answers nullopt whatever it is given.
  for (const auto& op : file_operations())
    if (op.operation == operation) op.run(call, [](std::string_view) { return std::nullopt; });
  EXPECT_TRUE(answer) << "fs|" << operation << " did not answer at once";
  // A missing answer becomes a failing pair, so the comparisons that follow fail instead of
  // throwing.
  return answer.value_or(std::pair{false, std::string("no answer")});
}

// The path is inserted without JSON escaping, so it must contain no quote or backslash.
std::string path_args(const std::string& path) { return "{\"path\":\"" + path + "\"}"; }

}  // namespace

TEST(FileService, WritesCreateParentsReplaceWholeFilesAndReadBack) {
  TempDir dir;
  const std::string state = dir / "config/app/state-3.json";
  // The config/app parent folders do not exist yet and are created by the write.
  ASSERT_TRUE(write_text_file(state, "{\"a\":1}"));
  EXPECT_EQ(read_file(state), "{\"a\":1}");
  ASSERT_TRUE(write_text_file(state, "{}"));
  // The shorter second text must replace the file entirely, leaving no trailing bytes from the
  // first write.
  EXPECT_EQ(*read_text_file(state), "{}");
  // Only the file itself is left: no temporary file beside it.
  EXPECT_EQ(read_tree(dir.path()), (Tree{{"config/", ""}, {"config/app/", ""}, {"config/app/state-3.json", "{}"}}));

  // Through the page operations, with text that needs escaping both ways.
  EXPECT_EQ(run("write_text_file", "{\"path\":\"" + state + "\",\"data\":\"line \\\"1\\\"\\n\\u00e9\"}"),
            std::pair(true, std::string("null")));
  EXPECT_EQ(read_file(state), "line \"1\"\n\xc3\xa9");
  // The reply is a JSON string in which the quotes and the newline are escaped again, while the
  // non-ASCII bytes pass through raw.
  EXPECT_EQ(run("read_text_file", path_args(state)), std::pair(true, std::string("\"line \\\"1\\\"\\n\xc3\xa9\"")));
}

TEST(FileService, WritingThroughALinkChangesTheFileItLeadsTo) {
  TempDir dir;
  build_tree(dir.path(), {{"real/state.json", "old"}, {"state.json", "->real/state.json"}});
  // The write reaches the link's target, and the link itself stays a link instead of being
  // replaced by a regular file.
  ASSERT_TRUE(write_text_file(dir / "state.json", "new"));
  EXPECT_EQ(read_file(dir / "real/state.json"), "new");
  EXPECT_TRUE(file_lstat(dir / "state.json")->is_symlink);
}

TEST(FileService, FailuresNameThePathAndTheCause) {
  TempDir dir;
  build_tree(dir.path(), {{"file", "x"}, {"folder/", ""}});
  ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
  auto missing = read_text_file(dir / "missing");
  ASSERT_FALSE(missing);
  // The error text quotes the path and gives the system message together with its errno value.
  EXPECT_EQ(missing.error(), "Failed to read file \"" + dir / "missing" + "\": No such file or directory (os error 2)");
  // A named pipe is refused at once rather than waited on; so is a folder.
  EXPECT_FALSE(read_text_file(dir / "pipe"));
  // A folder is refused as well, so the read never returns a directory's contents.
  EXPECT_FALSE(read_text_file(dir / "folder"));
  // A parent that is a file cannot become a folder.
  auto blocked = write_text_file(dir / "file/state.json", "{}");
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().starts_with("Failed to create the folders of")) << blocked.error();
  // The failed write leaves the file that blocked the folder unchanged.
  EXPECT_EQ(read_file(dir / "file"), "x");

  // A missing path, a relative path, a non-string path and unparsable text are all refused by both
  // operations.
  for (std::string args : {"{}", "{\"path\":\"relative/x\"}", "{\"path\":7}", "not json"}) {
    EXPECT_FALSE(run("exists", args).first) << args;
    EXPECT_FALSE(run("write_text_file", args).first) << args;
  }
  // Even an error reply is JSON text, here a quoted string naming the missing field.
  EXPECT_EQ(run("write_text_file", path_args(dir / "new.json")),
            std::pair(false, std::string("\"fs|write_text_file needs `data`, a text\"")));
  // lstat on a missing path fails instead of answering with an empty status.
  EXPECT_EQ(run("lstat", path_args(dir / "missing")).first, false);
}

TEST(FileService, ExistsAndLstatTellWhatIsThere) {
  TempDir dir;
  build_tree(dir.path(), {{"file", "12345"}, {"folder/", ""}, {"link", "->folder"}, {"dangling", "->gone"}});
  struct Case {
    std::string name;
    bool exists;
    std::string lstat;  // without mtime
  } cases[] = {
      {"file", true, "{\"isFile\":true,\"isDirectory\":false,\"isSymlink\":false,\"size\":5,"},
      {"folder", true, "{\"isFile\":false,\"isDirectory\":true,\"isSymlink\":false,"},
      {"link", true, "{\"isFile\":false,\"isDirectory\":false,\"isSymlink\":true,\"size\":6,"},
      {"dangling", false, "{\"isFile\":false,\"isDirectory\":false,\"isSymlink\":true,\"size\":4,"},
      {"missing", false, ""},
      {"file/below", false, ""},
  };
  for (const auto& c : cases) {
    const std::string path = dir / c.name;
    // exists succeeds even for a missing path and answers false. It also answers false for a
    // dangling link and for a path below a regular file, so it follows links.
    EXPECT_EQ(run("exists", path_args(path)), std::pair(true, std::string(c.exists ? "true" : "false"))) << c.name;
    auto [ok, status] = run("lstat", path_args(path));
    // In the expected text, a link's size is the length of its target text: 6 for folder and 4 for
    // gone.
    EXPECT_EQ(ok, !c.lstat.empty()) << c.name << ": " << status;
    if (ok) EXPECT_TRUE(status.starts_with(c.lstat)) << c.name << ": " << status;
  }
  struct stat st {};
  ASSERT_EQ(lstat((dir / "file").c_str(), &st), 0);
  // The mtime is in whole milliseconds, with the nanoseconds truncated; for example 100 s plus
  // 999999999 ns gives 100999.
  EXPECT_EQ(file_lstat(dir / "file")->mtime_ms, st.st_mtim.tv_sec * 1000 + st.st_mtim.tv_nsec / 1'000'000);
  // A status without an mtime serialises it as null, and the fields appear in a fixed order.
  EXPECT_EQ(file_status_json({true, false, false, 3, std::nullopt}),
            "{\"isFile\":true,\"isDirectory\":false,\"isSymlink\":false,\"size\":3,\"mtime\":null}");
}
