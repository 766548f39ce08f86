/*
 * Tests ArgReader, which reads typed keys (text, optional_text, u32) from a command's JSON
 * argument text and reports failures with a fixed message format. Each table row pairs an argument
 * text with the expected Result, either a value or fail(message). The helpers build those
 * messages, so every case pins the exact wording, including how the offending JSON value is
 * described. The last test shows that one reader serves several keys in any order.
 */
#include "lib/args.h"

#include <gtest/gtest.h>

namespace bramblebox::lib {
namespace {

// Example: missing("path") gives "invalid args `path` for command `cmd`: command cmd missing
// required key path".
std::string invalid(std::string_view key, std::string_view cause) {
  return "invalid args `" + std::string(key) + "` for command `cmd`: " + std::string(cause);
}
std::string missing(std::string_view key) { return invalid(key, "command cmd missing required key " + std::string(key)); }

struct TextCase {
  std::string args;
  Result<std::string> expected;
};

TEST(ArgReader, Text) {
  const TextCase cases[] = {
      {R"({"path":"/a b"})", "/a b"},
      {R"({"path":""})", ""},
      {R"({"path":"q\"\u00e9\n"})", "q\"\xc3\xa9\n"},
      {R"({"other":1,"path":"x"})", "x"},
      {R"({})", fail(missing("path"))},
      {R"({"Path":"x"})", fail(missing("path"))},
      {R"({"path":5})", fail(invalid("path", "expected a string, found number 5"))},
      {R"({"path":null})", fail(invalid("path", "expected a string, found null"))},
      {R"({"path":true})", fail(invalid("path", "expected a string, found boolean true"))},
      {R"({"path":["x"]})", fail(invalid("path", "expected a string, found an array"))},
      {R"({"path":{"x":1}})", fail(invalid("path", "expected a string, found an object"))},
      // Argument texts that are no object have no keys.
      {R"(["path"])", fail(missing("path"))},
      {R"("path")", fail(missing("path"))},
      {R"(null)", fail(missing("path"))},
      {"", fail(missing("path"))},
      {"{", fail(missing("path"))},
  };
  for (const auto& c : cases) {
    ArgReader reader("cmd", c.args);
    EXPECT_EQ(reader.text("path"), c.expected) << c.args;
  }
}

// null counts as absent, but an empty string is a present value. A non-object argument text such
// as [] gives nullopt rather than an error.
TEST(ArgReader, OptionalTextTreatsNullLikeAbsent) {
  const std::pair<std::string, Result<std::optional<std::string>>> cases[] = {
      {R"({})", std::nullopt},
      {R"({"label":null})", std::nullopt},
      {R"({"label":""})", std::optional<std::string>("")},
      {R"({"label":"v1"})", std::optional<std::string>("v1")},
      {R"({"label":5})", fail(invalid("label", "expected a string or null, found number 5"))},
      {R"({"label":false})", fail(invalid("label", "expected a string or null, found boolean false"))},
      {R"([])", std::nullopt},
  };
  for (const auto& [args, expected] : cases) {
    ArgReader reader("cmd", args);
    EXPECT_EQ(reader.optional_text("label"), expected) << args;
  }
}

// Only plain JSON integers from 0 to 2^32-1 pass. -0, 24.0 and 2e1 are rejected even though they
// are whole in value, and the error repeats the number exactly as written.
TEST(ArgReader, UnsignedWholeNumber) {
  const std::string range = "expected a whole number from 0 to 4294967295, found ";
  const std::pair<std::string, Result<std::uint32_t>> cases[] = {
      {"0", 0u},
      {"24", 24u},
      {"720", 720u},
      {"4294967295", 4294967295u},
      {"4294967296", fail(invalid("hours", range + "number 4294967296"))},
      {"10000000000", fail(invalid("hours", range + "number 10000000000"))},
      {"100000000000000000000000", fail(invalid("hours", range + "number 100000000000000000000000"))},
      {"-1", fail(invalid("hours", range + "number -1"))},
      {"-0", fail(invalid("hours", range + "number -0"))},
      {"24.5", fail(invalid("hours", range + "number 24.5"))},
      {"24.0", fail(invalid("hours", range + "number 24.0"))},
      {"2e1", fail(invalid("hours", range + "number 2e1"))},
      {"\"24\"", fail(invalid("hours", range + "string \"24\""))},
      {"null", fail(invalid("hours", range + "null"))},
      {"true", fail(invalid("hours", range + "boolean true"))},
      {"[24]", fail(invalid("hours", range + "an array"))},
  };
  for (const auto& [value, expected] : cases) {
    // The space before the closing brace checks that the reported number text stops at the
    // literal, without trailing whitespace.
    std::string args = R"({"hours":)" + value + " }";
    ArgReader reader("cmd", args);
    EXPECT_EQ(reader.u32("hours"), expected) << args;
  }
  ArgReader none("cmd", "{}");
  EXPECT_EQ(none.u32("hours"), fail(missing("hours")));
}

// The keys are read in an order different from the object's, and an absent optional key sits among
// present ones.
TEST(ArgReader, ReadsKeysInAnyOrderOfTheObject) {
  ArgReader reader("cmd", R"({"hours":3,"version":"2","path":"/p"})");
  EXPECT_EQ(reader.text("path"), "/p");
  EXPECT_EQ(reader.text("version"), "2");
  EXPECT_EQ(reader.optional_text("label"), std::nullopt);
  EXPECT_EQ(reader.u32("hours"), 3u);
}

}  // namespace
}  // namespace bramblebox::lib
