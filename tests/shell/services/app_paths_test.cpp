/*
 * Tests where configuration folders are found under the XDG rules, with each environment change
 * limited to a scope by ScopedEnv, and checks host_name against gethostname.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "shell/services/app_paths.h"
#include "shell/services/host_name.h"

namespace bramblebox::shell {
namespace {

/// Sets an environment variable for one test and restores it afterwards.
class ScopedEnv {
 public:
  // A null value unsets the variable; the old value is saved only if one was set.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) setenv(name, value, 1);
    else unsetenv(name);
  }
  // Restores the saved value or unsets it, so nested scopes unwind in reverse order back to the
  // start.
  ~ScopedEnv() {
    if (old_) setenv(name_, old_->c_str(), 1);
    else unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(AppPaths, ConfigFolderFollowsXdgRules) {
  ScopedEnv home("HOME", "/home/otter");
  {
    ScopedEnv config("XDG_CONFIG_HOME", "/elsewhere/cfg");
    // The app folder is the config base followed by "/io.bramblebox.app".
    EXPECT_EQ(app_config_folder().value(), "/elsewhere/cfg/io.bramblebox.app");
  }
  {
    // A relative XDG_CONFIG_HOME is not valid and is ignored.
    ScopedEnv config("XDG_CONFIG_HOME", "relative/cfg");
    EXPECT_EQ(app_config_folder().value(), "/home/otter/.config/io.bramblebox.app");
  }
  {
    ScopedEnv config("XDG_CONFIG_HOME", nullptr);
    EXPECT_EQ(user_config_folder().value(), "/home/otter/.config");
  }
  {
    // Without HOME the account entry's home folder is used.
    ScopedEnv no_home("HOME", nullptr);
    // An empty XDG_CONFIG_HOME counts as unset, so with no HOME the result still ends in
    // "/.config".
    ScopedEnv config("XDG_CONFIG_HOME", "");
    auto folder = user_config_folder();
    ASSERT_TRUE(folder.has_value()) << folder.error();
    EXPECT_EQ(folder->front(), '/');
    EXPECT_TRUE(folder->ends_with("/.config")) << *folder;
  }
  EXPECT_STREQ(kPathSeparator, "/");
}

TEST(HostName, MatchesTheSystem) {
  char expected[256] = {};
  // One byte is held back so the buffer stays zero-terminated even if the name is cut short.
  ASSERT_EQ(gethostname(expected, sizeof expected - 1), 0);
  EXPECT_EQ(host_name().value(), expected);
}

}  // namespace
}  // namespace bramblebox::shell
