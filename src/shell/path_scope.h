#pragma once
#include <span>
#include <string>
#include <string_view>

#include "drive/result.h"

namespace bramblebox::shell {

/// The folders that "$HOME" and "$CONFIG" stand for in a path scope.
struct ScopeFolders {
  std::string home;
  std::string config;
};

/// The user's home folder and configuration folder (services/app_paths.h), each
/// resolved as by resolve_path; empty when it cannot be found.
ScopeFolders user_scope_folders();

/// The path the operating system would reach for an absolute path: "." and
/// empty components dropped, every existing prefix replaced by its real path
/// (symbolic links followed, also dangling ones, up to 40 links), and ".."
/// taken physically (the parent of the real folder). Components below the
/// longest existing prefix are kept as they are. Fails for a relative path and
/// for a chain of more than 40 links.
Result<std::string> resolve_path(std::string_view path);

/// Matches a resolved path against a scope pattern in which "$HOME" and "$CONFIG"
/// stand for the given folders: "**" matches any number of components, "*" any
/// text within a component, "?" one character; with `literal_leading_dot` false
/// the wildcards also match a name's leading dot.
bool scope_pattern_matches(std::string_view pattern, std::string_view resolved, const ScopeFolders& folders,
                           bool literal_leading_dot);

/// True when `path`, resolved, matches an allowed pattern and no denied one.
bool path_in_scope(std::string_view path, std::span<const std::string_view> allow,
                   std::span<const std::string_view> deny, const ScopeFolders& folders, bool literal_leading_dot);

}  // namespace bramblebox::shell
