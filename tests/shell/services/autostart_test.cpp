/*
 * Tests the autostart desktop entry: its path under the config folder's autostart directory,
 * enabling and disabling (each safe to repeat), its text with a quoted and escaped Exec line, and
 * the fallback to HOME/.config. The fixture points XDG_CONFIG_HOME into a temporary folder and
 * restores it afterwards.
 */
#include "shell/services/autostart.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <unistd.h>

#include <cstdlib>

#include "tree.h"

namespace bramblebox::shell {
namespace {

using testing::TempDir;

class AutostartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* old = std::getenv("XDG_CONFIG_HOME")) saved = old;
    // deep/config does not exist yet, so enabling must create the missing parent folders.
    config = dir / "deep/config";
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  }
  void TearDown() override {
    // An unset and an empty original value both end up unset.
    if (saved.empty()) unsetenv("XDG_CONFIG_HOME");
    else setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
  }
  TempDir dir;
  std::string config, saved;
};

TEST_F(AutostartTest, EnableDisableAndIsEnabled) {
  std::string entry = config + "/autostart/io.bramblebox.app.desktop";
  EXPECT_EQ(autostart_entry_path().value(), entry);
  EXPECT_FALSE(autostart_enabled().value());
  ASSERT_TRUE(enable_autostart().has_value());
  EXPECT_TRUE(autostart_enabled().value());
  ASSERT_TRUE(enable_autostart().has_value()) << "enabling twice is fine";

  char self[PATH_MAX] = {};
  // /proc/self/exe names this test binary, the program that enable_autostart writes into the
  // entry.
  ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
  std::string text = testing::read_file(entry);
  EXPECT_EQ(text, autostart_entry(self));
  EXPECT_NE(text.find("\nExec=\"" + std::string(self) + "\"\n"), std::string::npos) << text;
  // rfind with position 0 can only match at the start, so this checks the text begins with the
  // header and Type line.
  EXPECT_EQ(text.rfind("[Desktop Entry]\nType=Application\n", 0), 0u) << text;

  ASSERT_TRUE(disable_autostart().has_value());
  EXPECT_FALSE(autostart_enabled().value());
  EXPECT_NE(access(entry.c_str(), F_OK), 0);
  EXPECT_TRUE(disable_autostart().has_value()) << "disabling twice is fine";
}

TEST_F(AutostartTest, ProgramPathIsQuotedAndEscaped) {
  struct Case {
    std::string program, exec;
  };
  for (const Case& c : {
           // Inside the quotes, each of " $ ` gets two backslashes in front, a backslash becomes
           // four, and % is doubled; spaces stay as they are.
           Case{"/opt/bramblebox/bramblebox", R"(Exec="/opt/bramblebox/bramblebox")"},
           Case{"/home/my apps/bramblebox", R"(Exec="/home/my apps/bramblebox")"},
           Case{"/a\"b/c$d/e`f", R"(Exec="/a\\"b/c\\$d/e\\`f")"},
           Case{"/back\\slash/100%", R"(Exec="/back\\\\slash/100%%")"},
       }) {
    std::string text = autostart_entry(c.program);
    EXPECT_NE(text.find("\n" + c.exec + "\n"), std::string::npos) << c.program << "\n" << text;
  }
}

TEST_F(AutostartTest, FallsBackToDotConfigInHome) {
  // With XDG_CONFIG_HOME unset, the entry goes under HOME/.config; TearDown restores the variable.
  unsetenv("XDG_CONFIG_HOME");
  std::string old_home = std::getenv("HOME") ? std::getenv("HOME") : "";
  setenv("HOME", dir.path().c_str(), 1);
  EXPECT_EQ(autostart_entry_path().value(), dir.path() + "/.config/autostart/io.bramblebox.app.desktop");
  ASSERT_TRUE(enable_autostart().has_value());
  EXPECT_TRUE(autostart_enabled().value());
  setenv("HOME", old_home.c_str(), 1);
}

}  // namespace
}  // namespace bramblebox::shell
