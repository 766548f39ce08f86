#include "drive/index_json.h"

#include <openssl/rand.h>

#include <cstdio>

namespace bramblebox::drive {

namespace {

constexpr char HEX_LOWER[] = "0123456789abcdef";

/// Escape table: 0 for bytes written unchanged, otherwise the letter after the
/// backslash ('u' for the \u00XX form).
constexpr auto make_escape_table() {
  struct Table {
    char escape[256] = {};
  } table;
  for (int c = 0; c < 0x20; ++c) table.escape[c] = 'u';
  auto set = [&](char c, char escape) { table.escape[static_cast<unsigned char>(c)] = escape; };
  set('\b', 'b');
  set('\t', 't');
  set('\n', 'n');
  set('\f', 'f');
  set('\r', 'r');
  set('"', '"');
  set('\\', '\\');
  return table;
}
constexpr auto ESCAPES = make_escape_table();

/// Writes records in the pretty or the compact form into a string; with a
/// sink, the string is handed on and emptied whenever it has grown large.
class JsonWriter {
 public:
  using Sink = std::function<int(std::string_view)>;

  JsonWriter(std::string& out, bool pretty, const Sink* sink = nullptr) : out_(out), pretty_(pretty), sink_(sink) {}

  /// Hands what is buffered to the sink (when there is one) once it is large;
  /// answers false after the sink refused a piece.
  bool flush(bool force = false) {
    if (!sink_ || error_ != 0) return error_ == 0;
    if (!force && out_.size() < FLUSH_AT) return true;
    error_ = (*sink_)(out_);
    out_.clear();
    return error_ == 0;
  }
  int error() const { return error_; }

  void open(char bracket) {
    out_.push_back(bracket);
    ++depth_;
    first_ = true;
  }
  void close(char bracket) {
    --depth_;
    if (!first_) newline();
    out_.push_back(bracket);
    first_ = false;
  }
  /// Starts a member: separator, line break and indent, key and colon.
  void key(std::string_view name) {
    element();
    append_json_string(out_, name);
    out_.push_back(':');
    if (pretty_) out_.push_back(' ');
  }
  /// Starts an array element.
  void element() {
    if (!first_) out_.push_back(',');
    newline();
    first_ = false;
  }
  void string(std::string_view text) { append_json_string(out_, text); }
  void raw(std::string_view text) { out_.append(text); }
  void string_array(const std::vector<std::string>& items) {
    open('[');
    for (const auto& item : items) {
      element();
      string(item);
    }
    close(']');
  }
  void files(const FilesMap& files) {
    open('{');
    for (const auto& [path, hash] : files) {
      key(path);
      string(hash);
      if (!flush()) break;
    }
    close('}');
  }
  void version(const Version& v) {
    open('{');
    key("id");
    string(v.id);
    key("files");
    files(v.files);
    key("hash");
    string(v.hash);
    key("keep");
    raw(v.keep ? "true" : "false");
    key("label");
    if (v.label)
      string(*v.label);
    else
      raw("null");
    key("author");
    string(v.author);
    key("timestamp");
    string(v.timestamp);
    key("read_keys");
    string_array(v.read_keys);
    close('}');
  }
  void index(const Index& index) {
    open('{');
    key("id");
    string(index.id);
    key("name");
    string(index.name);
    key("description");
    string(index.description);
    key("keys");
    string_array(index.keys);
    key("current");
    string(index.current);
    key("versions");
    open('{');
    for (const auto& [id, v] : index.versions) {
      key(id);
      version(v);
    }
    close('}');
    key("warnings");
    string_array(index.warnings);
    key("keep_hours");
    if (index.keep_hours)
      raw(std::to_string(*index.keep_hours));
    else
      raw("null");
    close('}');
  }

 private:
  void newline() {
    if (!pretty_) return;
    out_.push_back('\n');
    out_.append(static_cast<std::size_t>(depth_) * 2, ' ');
  }

  static constexpr std::size_t FLUSH_AT = 1u << 20;
  std::string& out_;
  bool pretty_;
  const Sink* sink_;
  int error_ = 0;
  int depth_ = 0;
  bool first_ = true;
};

/// A generous guess of the written size, so the text is built without regrowing.
std::size_t estimate_size(const Index& index, bool pretty) {
  std::size_t per_file = pretty ? 72 : 60;
  std::size_t size = 512 + index.name.size() + index.description.size();
  for (const auto& [id, v] : index.versions)
    size += 400 + v.files.size() * per_file + v.author.size() + (v.label ? v.label->size() : 0);
  return size;
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  out.push_back('"');
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto byte = static_cast<unsigned char>(text[i]);
    char escape = ESCAPES.escape[byte];
    if (escape == 0) continue;
    out.append(text.data() + run, i - run);
    run = i + 1;
    out.push_back('\\');
    out.push_back(escape);
    if (escape == 'u') {
      out.append("00");
      out.push_back(HEX_LOWER[byte >> 4]);
      out.push_back(HEX_LOWER[byte & 0xF]);
    }
  }
  out.append(text.data() + run, text.size() - run);
  out.push_back('"');
}

std::string write_index_pretty(const Index& index) {
  std::string out;
  out.reserve(estimate_size(index, true));
  JsonWriter(out, true).index(index);
  return out;
}

int write_index_pretty_to(const Index& index, const std::function<int(std::string_view)>& sink) {
  std::string buffer;
  buffer.reserve(2u << 20);
  JsonWriter writer(buffer, true, &sink);
  writer.index(index);
  writer.flush(true);
  return writer.error();
}

std::string write_index_compact(const Index& index) {
  std::string out;
  out.reserve(estimate_size(index, false));
  JsonWriter(out, false).index(index);
  return out;
}

std::string write_drive_compact(const Drive& drive) {
  std::string out;
  out.reserve(estimate_size(drive.index, false) + 4 * drive.meta_path.size() + 64);
  JsonWriter writer(out, false);
  writer.open('{');
  writer.key("index");
  writer.index(drive.index);
  writer.key("path");
  writer.string(drive.path);
  writer.key("meta_path");
  writer.string(drive.meta_path);
  writer.key("archive_path");
  writer.string(drive.archive_path);
  writer.key("index_path");
  writer.string(drive.index_path);
  writer.close('}');
  return out;
}

std::string write_files_text(const FilesMap& files) {
  std::string out;
  out.reserve(16 + files.size() * 60);
  JsonWriter(out, false).files(files);
  return out;
}

Index new_index() {
  unsigned char bytes[16];
  // Without randomness the process cannot work safely; the identifier is
  // replaced before use anyway, but a broken generator is a broken system.
  if (RAND_bytes(bytes, sizeof bytes) != 1) std::abort();
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
  std::string id;
  id.reserve(36);
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) id.push_back('-');
    id.push_back(HEX_LOWER[bytes[i] >> 4]);
    id.push_back(HEX_LOWER[bytes[i] & 0xF]);
  }
  Index index;
  index.id = std::move(id);
  return index;
}

}  // namespace bramblebox::drive
