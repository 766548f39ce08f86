/*
 * Tests path resolution, the file scope check, service-target parsing, the access grant that
 * decides whether a page's call may run, and the compiled-in app configuration. ScopeFixture
 * builds a home folder holding links that lead outside, a dangling link and a link loop. It
 * resolves home and outside to their real paths and sets the scope folders to home and
 * home/.config. allowed() runs path_in_scope with the configured allow and deny patterns. A path
 * is judged only after resolve_path has removed dot segments and followed links, so a link or ..
 * that ends outside home is refused even when the text starts with home.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "shell/config.h"
#include "shell/grant.h"
#include "shell/path_scope.h"
#include "tree.h"

using namespace bramblebox::shell;
using bramblebox::testing::build_tree;
using bramblebox::testing::TempDir;

namespace {

/// A home folder with a configuration folder inside it, and a folder outside.
struct ScopeFixture {
  // Owns the temporary tree for the fixture's lifetime.
  TempDir dir;
  ScopeFolders folders;
  // Both are resolved real paths, so expectations compare equal to what resolve_path returns even
  // when the temporary folder sits under a link.
  std::string home, outside;

  ScopeFixture() {
    build_tree(dir.path(), {
                               {"home/.config/io.bramblebox.app/state-3.json", "{}"},
                               {"home/.hidden/drive/a.txt", "a"},
                               {"home/projects/p/b.txt", "b"},
                               {"home/out", "->../outside"},
                               {"home/dangling", "->../outside/new.txt"},
                               {"home/loop-a", "->loop-b"},
                               {"home/loop-b", "->loop-a"},
                               {"home/inner", "->projects/p"},
                               {"home2/x.txt", "x"},
                               {"outside/secret.txt", "s"},
                               {"link-to-home", "->home"},
                           });
    home = *resolve_path(dir / "home");
    outside = *resolve_path(dir / "outside");
    // These fill the $HOME and $CONFIG parts of scope patterns.
    folders = {home, home + "/.config"};
  }

  // With literal_dot true, a wildcard does not match a leading dot in a path component.
  bool allowed(const std::string& path, bool literal_dot = false) const {
    const auto& grant = app_config().grant;
    return path_in_scope(path, grant.fs_allow, grant.fs_deny, folders, literal_dot);
  }
};

}  // namespace

// Missing components are kept as text, so .. can cancel them: missing/deeper/../.. leaves home. A
// dangling link is still followed to its target.
TEST(ResolvePath, ResolvesDotsAndLinksBeforeMatching) {
  ScopeFixture f;
  struct Case {
    std::string path, expected;
  } cases[] = {
      {f.home + "/projects/./p//b.txt", f.home + "/projects/p/b.txt"},
      {f.home + "/projects/../projects/p", f.home + "/projects/p"},
      {f.home + "/out/secret.txt", f.outside + "/secret.txt"},
      {f.home + "/out/../home/x", *resolve_path(f.dir.path()) + "/home/x"},
      {f.home + "/dangling", f.outside + "/new.txt"},
      {f.home + "/missing/deeper/../../projects", f.home + "/projects"},
      {f.home + "/inner/../..", f.home},
      {f.dir / "link-to-home/projects", f.home + "/projects"},
      {"/", "/"},
      {"/..", "/"},
  };
  for (const auto& c : cases) {
    auto got = resolve_path(c.path);
    ASSERT_TRUE(got) << c.path << ": " << got.error();
    EXPECT_EQ(*got, c.expected) << c.path;
  }
  // Relative and empty paths fail, and so does a link loop, because it never resolves.
  EXPECT_FALSE(resolve_path("relative/path"));
  EXPECT_FALSE(resolve_path(""));
  EXPECT_FALSE(resolve_path(f.home + "/loop-a/x"));
}

TEST(PathScope, AllowsHomeAndConfigWithEverythingBelowThem) {
  ScopeFixture f;
  // Paths that do not exist yet and hidden entries are allowed, since the configuration does not
  // require a literal leading dot.
  for (const std::string& path : {
           f.home,
           f.home + "/projects/p/b.txt",
           f.home + "/projects/p/new-file.txt",
           f.home + "/not/yet/there.txt",
           f.home + "/.hidden/drive/a.txt",
           f.home + "/.hidden",
           f.home + "/.config/io.bramblebox.app/state-3.json",
           f.home + "/inner/b.txt",
           f.home + "/projects/../.hidden/drive",
           f.dir / "link-to-home/projects/p",
       })
    EXPECT_TRUE(f.allowed(path)) << path;
}

TEST(PathScope, RefusesPathsThatReachOutsideAfterResolution) {
  ScopeFixture f;
  // Each path here either resolves outside home or cannot be resolved.
  for (const std::string& path : {
           f.outside + "/secret.txt",
           f.home + "/../outside/secret.txt",
           f.home + "/out/secret.txt",
           f.home + "/out",
           f.home + "/dangling",
           f.home + "/missing/../../outside/secret.txt",
           f.home + "/inner/../../../outside",
           f.home + "/loop-a",
           *resolve_path(f.dir / "home2") + "/x.txt",
           f.home + "2",
           std::string("/"),
           std::string("/tmp"),
           std::string("relative.txt"),
           std::string(""),
       })
    EXPECT_FALSE(f.allowed(path)) << path;
}

TEST(PathScope, LeadingDotRule) {
  ScopeFixture f;
  EXPECT_TRUE(f.allowed(f.home + "/.hidden/drive/a.txt", false));
  EXPECT_FALSE(f.allowed(f.home + "/.hidden/drive/a.txt", true));
  EXPECT_TRUE(f.allowed(f.home + "/projects/p/b.txt", true));
  // The * wildcard does not cross a slash, and it matches a leading dot only while literal_dot is
  // false.
  EXPECT_TRUE(scope_pattern_matches("$HOME/*.txt", f.home + "/.a.txt", f.folders, false));
  EXPECT_FALSE(scope_pattern_matches("$HOME/*.txt", f.home + "/.a.txt", f.folders, true));
  EXPECT_FALSE(scope_pattern_matches("$HOME/*.txt", f.home + "/d/a.txt", f.folders, false));
  // The ? wildcard matches a single character.
  EXPECT_TRUE(scope_pattern_matches("$HOME/?.txt", f.home + "/a.txt", f.folders, false));
}

TEST(PathScope, UnknownFoldersMatchNothing) {
  // With empty scope folders, a pattern based on $HOME or $CONFIG matches nothing, not even an
  // empty path.
  EXPECT_FALSE(scope_pattern_matches("$HOME/**", "/anything", ScopeFolders{}, false));
  EXPECT_FALSE(scope_pattern_matches("$CONFIG", "", ScopeFolders{}, false));
}

TEST(PathScope, ScopeFoldersFollowTheEnvironment) {
  ScopeFixture f;
  // The original variables are saved here and restored at the end so later tests see the
  // environment unchanged.
  const char* old_home = std::getenv("HOME");
  const char* old_config = std::getenv("XDG_CONFIG_HOME");
  const std::string saved_home = old_home ? old_home : "";
  const std::string saved_config = old_config ? old_config : "";
  // HOME is set through a link, and user_scope_folders resolves it to the real home.
  setenv("HOME", (f.dir / "link-to-home").c_str(), 1);
  unsetenv("XDG_CONFIG_HOME");
  auto folders = user_scope_folders();
  EXPECT_EQ(folders.home, f.home);
  EXPECT_EQ(folders.config, f.home + "/.config");
  // A relative XDG_CONFIG_HOME is ignored, so config falls back to home/.config.
  setenv("XDG_CONFIG_HOME", "relative", 1);
  EXPECT_EQ(user_scope_folders().config, f.home + "/.config");
  if (old_home) setenv("HOME", saved_home.c_str(), 1); else unsetenv("HOME");
  if (old_config) setenv("XDG_CONFIG_HOME", saved_config.c_str(), 1); else unsetenv("XDG_CONFIG_HOME");
}

// The lowercase plugin: prefix is required, and without a bar both the service and the operation
// come out empty; the grant then refuses such a target.
TEST(ServiceTarget, SplitsPluginNames) {
  EXPECT_FALSE(parse_service_target("get_drive"));
  EXPECT_FALSE(parse_service_target("Plugin:fs|exists"));
  auto t = parse_service_target("plugin:global-shortcut|register");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->service, "global-shortcut");
  EXPECT_EQ(t->operation, "register");
  auto bare = parse_service_target("plugin:fs");
  ASSERT_TRUE(bare);
  EXPECT_TRUE(bare->service.empty() && bare->operation.empty());
}

// A Caller holds a window label and whether its content is local. A call passes only if the
// operation is listed for the service with exact case, comes from window main and has local
// content. For fs operations, every path argument must also lie in scope: each entry of watch's
// paths list, and both paths of rename and copy_file.
TEST(AccessGrant, TableOfTargets) {
  ScopeFixture f;
  const Caller main{"main", true};
  const std::string in_home = "{\"path\":\"" + f.home + "/projects/p/b.txt\"}";
  const std::string outside = "{\"path\":\"" + f.outside + "/secret.txt\"}";
  struct Case {
    std::string target;
    Caller caller;
    std::string args;
    bool allowed;
  } cases[] = {
      {"plugin:window|hide", main, "{}", true},
      {"plugin:window|set_always_on_top", main, "{\"value\":false}", true},
      {"plugin:app|version", main, "{}", true},
      {"plugin:event|listen", main, "{}", true},
      {"plugin:updater|download_and_install", main, "{}", true},
      {"plugin:prevent-default|keyboard", main, "{}", true},
      {"plugin:window|close", main, "{}", false},
      {"plugin:window|destroy", main, "{}", false},
      {"plugin:window|set_focus", main, "{}", false},
      {"plugin:window|set_position", main, "{}", false},
      {"plugin:window|set_min_size", main, "{}", false},
      {"plugin:webview|create_webview", main, "{}", false},
      {"plugin:single-instance|anything", main, "{}", false},
      {"plugin:nosuch|exists", main, "{}", false},
      {"plugin:fs", main, "{}", false},
      {"plugin:fs|", main, "{}", false},
      {"plugin:|exists", main, "{}", false},
      {"plugin:window|Hide", main, "{}", false},
      {"plugin:window|hide", Caller{"other", true}, "{}", false},
      {"plugin:window|hide", Caller{"main", false}, "{}", false},
      {"plugin:fs|exists", main, in_home, true},
      {"plugin:fs|read_text_file", main, in_home, true},
      {"plugin:fs|exists", main, outside, false},
      {"plugin:fs|write_text_file", main, outside, false},
      {"plugin:fs|watch", main, "{\"paths\":[\"" + f.home + "/projects\",\"" + f.home + "/.hidden\"]}", true},
      {"plugin:fs|watch", main, "{\"paths\":[\"" + f.home + "/projects\",\"" + f.outside + "\"]}", false},
      {"plugin:fs|rename", main, "{\"oldPath\":\"" + f.home + "/a\",\"newPath\":\"" + f.outside + "/a\"}", false},
      {"plugin:fs|copy_file", main, "{\"fromPath\":\"" + f.outside + "/secret.txt\",\"toPath\":\"" + f.home + "/s\"}",
       false},
      {"plugin:fs|exists", main, "{\"path\":42}", false},
      {"plugin:fs|exists", main, "{\"path\":[1]}", false},
      {"plugin:fs|exists", main, "not json", false},
      {"plugin:fs|unwatch", main, "{\"rid\":3}", true},
      {"plugin:fs|exists", Caller{"main", false}, in_home, false},
  };
  for (const auto& c : cases) {
    const auto target = parse_service_target(c.target);
    ASSERT_TRUE(target) << c.target;
    const auto result = check_service_call(app_config(), f.folders, *target, c.caller, c.args);
    EXPECT_EQ(result.has_value(), c.allowed) << c.target << " from " << c.caller.window_label << " " << c.args
                                             << (result ? "" : ": " + result.error());
  }
}

// Each refusal reason has its own message: a target missing from the grant, a window other than
// main, remote content, and a path outside scope.
TEST(AccessGrant, RefusalsSayWhy) {
  ScopeFixture f;
  auto refuse = [&](std::string_view name, Caller caller, std::string args) {
    auto result = check_service_call(app_config(), f.folders, *parse_service_target(name), caller, args);
    return result ? std::string() : result.error();
  };
  EXPECT_EQ(refuse("plugin:window|close", {"main", true}, "{}"),
            "plugin:window|close not allowed: the access grant does not include it");
  EXPECT_EQ(refuse("plugin:window|hide", {"other", true}, "{}"), "plugin:window|hide not allowed on window \"other\"");
  EXPECT_EQ(refuse("plugin:window|hide", {"main", false}, "{}"), "plugin:window|hide not allowed for remote content");
  EXPECT_EQ(refuse("plugin:fs|exists", {"main", true}, "{\"path\":\"/etc/passwd\"}"),
            "forbidden path: \"/etc/passwd\" is outside the allowed file scope");
}

// Pins down the build-time configuration. The grant's counts are 21 services with 160 operations
// in total, a single window and four allow patterns with no deny patterns; any change to the
// configuration must update them.
TEST(AppConfig, MatchesTheBuildTimeConfiguration) {
  const AppConfig& config = app_config();
  EXPECT_EQ(config.identity.product_name, "Bramblebox");
  EXPECT_EQ(config.identity.identifier, "io.bramblebox.app");
  EXPECT_EQ(config.identity.version, "0.7.0");
  ASSERT_EQ(config.windows.size(), 1u);
  const WindowConfig* main = find_window_config(config, "main");
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(main->url, "index.html");
  EXPECT_EQ(main->title, "Bramblebox");
  EXPECT_EQ(main->width, 460);
  EXPECT_EQ(main->height, 540);
  EXPECT_EQ(main->min_width, 320);
  EXPECT_EQ(main->min_height, 320);
  EXPECT_EQ(main->max_width, 0);
  EXPECT_TRUE(main->create && main->resizable && main->closable && main->always_on_top && main->visible &&
              main->focus && main->decorations && main->shadow && main->drag_drop_enabled);
  EXPECT_FALSE(main->maximizable || main->minimizable || main->always_on_bottom || main->fullscreen ||
               main->maximized || main->transparent || main->skip_taskbar || main->incognito ||
               main->use_https_scheme || main->hidden_title);
  // This is the flag that lets ScopeFixture's default allowed() calls reach hidden folders.
  EXPECT_FALSE(config.fs.require_literal_leading_dot);
  ASSERT_EQ(config.updater.endpoints.size(), 1u);
  EXPECT_TRUE(config.updater.endpoints[0].ends_with("/api/latest-version"));

  std::size_t operations = 0;
  for (const auto& service : config.grant.services) operations += service.operations.size();
  EXPECT_EQ(config.grant.services.size(), 21u);
  EXPECT_EQ(operations, 160u);
  EXPECT_EQ(config.grant.windows.size(), 1u);
  EXPECT_TRUE(config.grant.local_only);
  EXPECT_EQ(config.grant.fs_allow.size(), 4u);
  EXPECT_TRUE(config.grant.fs_deny.empty());
}
