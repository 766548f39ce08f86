/*
 * Text-only path helpers: joining a folder and a name, taking a path's final name, and checking
 * index relative paths and content hashes, without touching the file system.
 */
#include "drive/paths.h"

namespace bramblebox::drive {

std::string join_path(std::string_view folder, std::string_view name) {
  std::string out;
  out.reserve(folder.size() + 1 + name.size());
  out.append(folder);
  if (!folder.empty() && folder.back() != '/') out.push_back('/');
  out.append(name);
  return out;
}

std::string_view final_component(std::string_view path) {
  // Walk back over trailing "/" and "." components; ".." or the root has no name.
  while (!path.empty()) {
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    std::size_t slash = path.rfind('/');
    std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    // A trailing "." is dropped and the walk repeats, so "a/b/." becomes "a/b/" and then gives
    // "b".
    if (last == ".") {
      path.remove_suffix(1);
      continue;
    }
    if (last == ".." || last.empty()) return {};
    return last;
  }
  return {};
}

bool is_usable_relative_path(std::string_view relative) {
  if (relative.empty() || relative.front() == '/') return false;
  std::size_t start = 0;
  // Running until start passes the size makes a trailing "/" yield an empty last part, so "a/" is
  // refused.
  while (start <= relative.size()) {
    std::size_t end = relative.find('/', start);
    if (end == std::string_view::npos) end = relative.size();
    std::string_view part = relative.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}

bool is_content_hash(std::string_view text) {
  if (text.size() != 40) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

}  // namespace bramblebox::drive
