/*
 * Creates and reads folder trees for tests. TempDir makes a unique folder under TMPDIR or /tmp; on
 * destruction it first gives the owner access to every folder again and then deletes the whole
 * folder. build_tree turns a table of TreeEntry into folders, files and links, and read_tree walks
 * a folder back into the same table, sorted by path. Tests can then compare a tree with operator==
 * and print it with describe. Both directions share two conventions: a trailing "/" means a folder
 * and a "->" prefix means a link. Failures throw runtime_error naming the operation, the path and
 * the system message.
 */
#include "tree.h"

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace bramblebox::testing {

namespace {

// Reads errno, so it must be called straight after the failing system call, before anything else
// can change errno.
[[noreturn]] void fail_errno(const std::string& what, const std::string& path) {
  throw std::runtime_error(what + " " + path + ": " + std::strerror(errno));
}

// Failures are reported through the error_code and turned into an exception, because
// create_directories does not throw in this form.
void make_parents(const fs::path& path) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) throw std::runtime_error("mkdir " + path.parent_path().string() + ": " + ec.message());
}

// The root is opened first, so it must be readable before the iterator starts.
void restore_permissions(const fs::path& root) {
  // Tests make folders unreadable on purpose; give everything back before removal.
  ::chmod(root.c_str(), 0700);
  std::error_code ec;
  // Unreadable entries are skipped instead of failing. Each folder is chmod-ed when it is visited,
  // before the next increment descends into it, so folders below become readable in turn.
  for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // Any error ends the walk early; the restore is best effort, and remove_all may then leave
    // some entries behind.
    if (ec) break;
    // Links to folders are left alone, because chmod would follow the link and change its target.
    if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0700);
  }
}

}  // namespace

// An empty TMPDIR counts as unset. mkdtemp replaces the XXXXXX in place, which is why path_ is
// taken from `pattern` only after the call.
TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/bramblebox-test-XXXXXX";
  if (!::mkdtemp(pattern.data())) fail_errno("mkdtemp", pattern);
  path_ = pattern;
}

// Every error is swallowed here, so the destructor never throws.
TempDir::~TempDir() {
  restore_permissions(path_);
  std::error_code ec;
  fs::remove_all(path_, ec);
}

// A plain string join, with no normalisation: name "a/../b" stays as given.
std::string TempDir::operator/(const std::string& name) const { return path_ + "/" + name; }

// Binary and trunc modes write the content byte for byte and replace any old file.
void write_file(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) fail_errno("open", path);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) fail_errno("write", path);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail_errno("open", path);
  std::ostringstream out;
  // Copies the whole file; an empty file yields an empty string.
  out << in.rdbuf();
  return out.str();
}

void build_tree(const std::string& root, const Tree& tree) {
  for (const auto& entry : tree) {
    fs::path full = fs::path(root) / entry.path;
    // Only a trailing "/" marks a folder; for example, "docs/" creates the folder docs.
    bool folder = !entry.path.empty() && entry.path.back() == '/';
    if (folder) {
      std::error_code ec;
      fs::create_directories(full, ec);
      if (ec) throw std::runtime_error("mkdir " + full.string() + ": " + ec.message());
      // Without a mode, the folder keeps whatever mode create_directories gave it.
      if (entry.mode >= 0) ::chmod(full.c_str(), static_cast<mode_t>(entry.mode));
      continue;
    }
    make_parents(full);
    // rfind at position 0 is a prefix test: content "->../a" makes a link whose target is "../a".
    // The target is not checked and need not exist.
    if (entry.content.rfind("->", 0) == 0) {
      if (::symlink(entry.content.c_str() + 2, full.c_str()) != 0) fail_errno("symlink", full.string());
      continue;
    }
    write_file(full.string(), entry.content);
    ::chmod(full.c_str(), static_cast<mode_t>(entry.mode >= 0 ? entry.mode : 0644));
  }
}

Tree read_tree(const std::string& root, const std::vector<std::string>& skip) {
  Tree tree;
  std::error_code ec;
  // By default the iterator does not enter links to folders, so links are recorded as entries
  // rather than walked.
  for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (ec) throw std::runtime_error("walk " + root + ": " + ec.message());
    std::string rel = fs::relative(it->path(), root).string();
    // A skip entry matches the whole path or a path below it: ".bramblebox" matches ".bramblebox"
    // and ".bramblebox/x" but not ".bramblebox2".
    bool skipped = std::any_of(skip.begin(), skip.end(), [&](const std::string& s) {
      return rel == s || rel.rfind(s + "/", 0) == 0;
    });
    if (skipped) {
      // Stops the walk from entering a skipped folder, so nothing below it is read.
      if (it->is_directory() && !it->is_symlink()) it.disable_recursion_pending();
      continue;
    }
    struct stat st {};
    // lstat looks at the link itself, not its target.
    if (::lstat(it->path().c_str(), &st) != 0) fail_errno("lstat", it->path().string());
    if (S_ISLNK(st.st_mode)) {
      // For a link, st_size is the target's length; one extra byte lets a longer result show.
      // readlink adds no terminator, so the string is cut to the returned length n.
      std::string target(static_cast<size_t>(st.st_size) + 1, '\0');
      ssize_t n = ::readlink(it->path().c_str(), target.data(), target.size());
      if (n < 0) fail_errno("readlink", it->path().string());
      target.resize(static_cast<size_t>(n));
      tree.push_back({rel, "->" + target});
    } else if (S_ISDIR(st.st_mode)) {
      // The trailing "/" matches build_tree's folder convention; modes are never recorded.
      tree.push_back({rel + "/", ""});
    } else if (S_ISREG(st.st_mode)) {
      tree.push_back({rel, read_file(it->path().string())});
    } else {
      // FIFOs, sockets and device nodes are all reduced to this placeholder.
      tree.push_back({rel, "<special>"});
    }
  }
  // Sorting makes the table independent of the order the filesystem returns entries in.
  std::sort(tree.begin(), tree.end(), [](const TreeEntry& a, const TreeEntry& b) { return a.path < b.path; });
  return tree;
}

// mode is left out of the comparison, because read_tree never fills it in.
bool operator==(const TreeEntry& a, const TreeEntry& b) { return a.path == b.path && a.content == b.content; }

std::string describe(const Tree& tree) {
  std::string out;
  // Content is cut to 60 bytes; entries with empty content, such as folders and empty files, show
  // only their path.
  for (const auto& e : tree) out += "  " + e.path + (e.content.empty() ? "" : " = " + e.content.substr(0, 60)) + "\n";
  return out;
}

}  // namespace bramblebox::testing
