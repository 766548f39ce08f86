#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bramblebox::shell {

/// A semantic version MAJOR.MINOR.PATCH with optional pre-release identifiers
/// ("-rc.1") and build metadata ("+build.5", which takes no part in ordering).
struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;
  std::string build;
};

/// Parses strictly by the semantic-versioning rules (no leading zeros in
/// numbers, non-empty identifiers of [0-9A-Za-z-]); a leading "v" is allowed.
std::optional<SemVer> parse_semver(std::string_view text);

/// Precedence order: negative when a < b, 0 when equal, positive when a > b.
/// A pre-release ranks below its release; numeric identifiers rank below
/// alphanumeric ones and compare as numbers.
int compare_semver(const SemVer& a, const SemVer& b);

/// The version as text, without a leading "v".
std::string to_string(const SemVer& version);

}  // namespace bramblebox::shell
