#pragma once
#include <string>
#include <vector>

namespace bramblebox::testing {

/// One entry of a folder-tree table, relative to the tree's root:
///   {"docs/", ""}            a folder (trailing "/")
///   {"a.txt", "content"}     a regular file with that content
///   {"link", "->target"}     a symbolic link to "target"
/// Modes: files 0644, folders 0755 unless `mode` is set.
struct TreeEntry {
  std::string path;
  std::string content;
  int mode = -1;
};
using Tree = std::vector<TreeEntry>;

/// A temporary folder removed with everything below it on destruction
/// (permissions are restored first so unreadable test folders go too).
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  /// path() joined with a relative name.
  std::string operator/(const std::string& name) const;

 private:
  std::string path_;
};

/// Creates the entries of `tree` below `root`; missing parent folders are made.
void build_tree(const std::string& root, const Tree& tree);

/// Reads the tree below `root` in the table form (sorted by path, links not
/// followed), leaving out entries whose path starts with one of `skip`.
Tree read_tree(const std::string& root, const std::vector<std::string>& skip = {".bramblebox"});

/// Reads a whole file; throws on failure.
std::string read_file(const std::string& path);
/// Writes a whole file; throws on failure.
void write_file(const std::string& path, const std::string& content);

/// Human-readable list for failure messages.
std::string describe(const Tree& tree);

bool operator==(const TreeEntry& a, const TreeEntry& b);

}  // namespace bramblebox::testing
