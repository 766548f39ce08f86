/*
 * Resolves absolute paths to the paths the system would reach, then tests them against allow and
 * deny patterns. resolve_path walks components from a stack and replaces each symbolic link with
 * its target's components. path_in_scope resolves first and then checks the patterns. Patterns are
 * compiled into literal and wildcard tokens, with $HOME and $CONFIG replaced by the folders from
 * user_scope_folders, which are resolved the same way so both sides compare in one form.
 */
#include "shell/path_scope.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "drive/paths.h"
#include "shell/services/app_paths.h"

namespace bramblebox::shell {
namespace {

constexpr int kMaxLinks = 40;

// Splits at slashes and drops empty components, so "//a//b/" gives "a" and "b". Looping while
// start equals the size lets the last component, which has no slash after it, be taken.
std::vector<std::string> split(std::string_view path) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    const auto end = std::min(path.find('/', start), path.size());
    if (end > start) parts.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// "/a" and "/" both give "/", so ".." at the root stays at the root.
std::string parent_of(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

/// A scope pattern as a sequence of literal text and wildcard tokens.
struct Token {
  enum Kind { Literal, Star, DoubleStar, Question } kind;
  std::string text;
};

std::vector<Token> compile(std::string_view pattern, const ScopeFolders& folders) {
  std::vector<Token> tokens;
  auto literal = [&](std::string_view text) {
    if (tokens.empty() || tokens.back().kind != Token::Literal) tokens.push_back({Token::Literal, {}});
    tokens.back().text += text;
  };
  for (std::size_t i = 0; i < pattern.size();) {
    if (pattern.substr(i).starts_with("$HOME")) {
      literal(folders.home);
      i += 5;
    } else if (pattern.substr(i).starts_with("$CONFIG")) {
      literal(folders.config);
      i += 7;
    } else if (pattern.substr(i).starts_with("**")) {
      tokens.push_back({Token::DoubleStar, {}});
      i += 2;
    } else if (pattern[i] == '*') {
      tokens.push_back({Token::Star, {}});
      ++i;
    } else if (pattern[i] == '?') {
      tokens.push_back({Token::Question, {}});
      ++i;
    } else {
      literal(pattern.substr(i, 1));
      ++i;
    }
  }
  return tokens;
}

bool at_name_start(std::string_view text, std::size_t pos) { return pos == 0 || text[pos - 1] == '/'; }

// Backtracking match of tokens from t against text from pos; the whole text must be used up. With
// dot set, no wildcard matches a dot that starts a name, so "*" does not match ".git" but a
// literal "." does.
bool match(const std::vector<Token>& tokens, std::size_t t, std::string_view text, std::size_t pos, bool dot) {
  if (t == tokens.size()) return pos == text.size();
  const Token& token = tokens[t];
  switch (token.kind) {
    case Token::Literal:
      return text.substr(pos).starts_with(token.text) && match(tokens, t + 1, text, pos + token.text.size(), dot);
    case Token::Question:
      if (pos >= text.size() || text[pos] == '/') return false;
      if (dot && text[pos] == '.' && at_name_start(text, pos)) return false;
      return match(tokens, t + 1, text, pos + 1, dot);
    case Token::Star:
    case Token::DoubleStar:
      // Tries every end, shortest first; "*" stops at a slash, while "**" goes on across folders.
      for (std::size_t end = pos;; ++end) {
        if (match(tokens, t + 1, text, end, dot)) return true;
        if (end >= text.size()) return false;
        if (token.kind == Token::Star && text[end] == '/') return false;
        if (dot && text[end] == '.' && at_name_start(text, end)) return false;
      }
  }
  return false;
}

std::string resolved_or_self(const std::string& path) {
  auto resolved = resolve_path(path);
  return resolved ? *resolved : path;
}

}  // namespace

Result<std::string> resolve_path(std::string_view path) {
  if (!path.starts_with('/')) return fail("Path is not absolute: \"" + std::string(path) + "\"");
  std::vector<std::string> pending = split(path);
  std::reverse(pending.begin(), pending.end());  // a stack: next component at the back
  std::string current = "/";
  std::size_t missing = 0;  // trailing components of `current` that do not exist
  int links = 0;
  while (!pending.empty()) {
    const std::string part = std::move(pending.back());
    pending.pop_back();
    if (part == ".") continue;
    if (part == "..") {
      // `current` minus its missing tail is a real path, so its parent is physical.
      current = parent_of(current);
      if (missing > 0) --missing;
      continue;
    }
    std::string candidate = drive::join_path(current, part);
    struct stat st;
    // Once one component is missing, later ones are not looked up and are appended as given;
    // missing counts them so that ".." drops one of them.
    if (missing > 0 || lstat(candidate.c_str(), &st) != 0) {
      current = std::move(candidate);
      ++missing;
      continue;
    }
    if (!S_ISLNK(st.st_mode)) {
      current = std::move(candidate);
      continue;
    }
    // Links are counted over the whole resolution rather than per chain, so following a 41st link
    // fails.
    if (++links > kMaxLinks) return fail("Too many symbolic links in \"" + std::string(path) + "\"");
    std::string target(PATH_MAX, '\0');
    const ssize_t n = readlink(candidate.c_str(), target.data(), target.size());
    if (n < 0) return fail("Cannot read the link \"" + candidate + "\"");
    target.resize(static_cast<std::size_t>(n));
    // A relative target resolves from current, which is still the link's folder because candidate
    // was not taken. The target's components go on the stack in reverse, so its first component is
    // handled next.
    if (target.starts_with('/')) current = "/";
    auto parts = split(target);
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) pending.push_back(std::move(*it));
  }
  return current;
}

// A folder that cannot be found stays empty, and patterns that name it then match nothing.
ScopeFolders user_scope_folders() {
  ScopeFolders folders;
  if (auto home = home_folder()) folders.home = resolved_or_self(*home);
  if (auto config = user_config_folder()) folders.config = resolved_or_self(*config);
  return folders;
}

bool scope_pattern_matches(std::string_view pattern, std::string_view resolved, const ScopeFolders& folders,
                           bool literal_leading_dot) {
  // A pattern whose folder is unknown matches nothing rather than everything.
  if ((pattern.find("$HOME") != std::string_view::npos && folders.home.empty()) ||
      (pattern.find("$CONFIG") != std::string_view::npos && folders.config.empty()))
    return false;
  const auto tokens = compile(pattern, folders);
  return match(tokens, 0, resolved, 0, literal_leading_dot);
}

bool path_in_scope(std::string_view path, std::span<const std::string_view> allow,
                   std::span<const std::string_view> deny, const ScopeFolders& folders, bool literal_leading_dot) {
  // A relative path or a failed resolution is out of scope. Deny is tried first, so a path
  // matching both lists is denied; with no allow patterns nothing is in scope.
  const auto resolved = resolve_path(path);
  if (!resolved) return false;
  for (auto pattern : deny)
    if (scope_pattern_matches(pattern, *resolved, folders, literal_leading_dot)) return false;
  for (auto pattern : allow)
    if (scope_pattern_matches(pattern, *resolved, folders, literal_leading_dot)) return true;
  return false;
}

}  // namespace bramblebox::shell
