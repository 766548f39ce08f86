#pragma once
#include <string>

namespace bramblebox::drive {

/// The part of a walk entry's path below the walk's root, exactly as the walk
/// joined it (no leading "/"); empty for the root itself. No UTF-8 conversion.
inline std::string path_below(const std::string& root, const std::string& path) {
  if (path.size() <= root.size()) return {};
  std::size_t start = root.size();
  if (!root.empty() && root.back() != '/') ++start;
  return path.substr(start);
}

}  // namespace bramblebox::drive
