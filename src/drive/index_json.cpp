#include "drive/index_json.h"

#include <openssl/rand.h>

#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <vector>

#include "drive/files.h"
#include "drive/parallel.h"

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

/// Counts what would be written, for sizing a text before writing it.
struct CountingOut {
  std::size_t size = 0;
  void push_back(char) { ++size; }
  void append(const char*, std::size_t count) { size += count; }
  void append(std::string_view text) { size += text.size(); }
  void append(std::size_t count, char) { size += count; }
};

/// Writes into memory already sized for the text.
struct RawOut {
  char* at;
  void push_back(char c) { *at++ = c; }
  void append(const char* data, std::size_t count) {
    std::memcpy(at, data, count);
    at += count;
  }
  void append(std::string_view text) { append(text.data(), text.size()); }
  void append(std::size_t count, char c) {
    std::memset(at, c, count);
    at += count;
  }
};

template <class Out>
void put_json_string(Out& out, std::string_view text) {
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
      out.append("00", 2);
      out.push_back(HEX_LOWER[byte >> 4]);
      out.push_back(HEX_LOWER[byte & 0xF]);
    }
  }
  out.append(text.data() + run, text.size() - run);
  out.push_back('"');
}

/// Texts from this size on have memory of their own, worth huge pages.
constexpr std::size_t LARGE_TEXT = 4u << 20;

/// Compact replies with at least this many file entries are written on several threads.
constexpr std::size_t PARALLEL_FILE_ENTRIES = 100000;

/// Writes records in the pretty or the compact form into a string; with a
/// sink, the string is handed on and emptied whenever it has grown large.
template <class Out>
class JsonWriter {
 public:
  using Sink = std::function<int(std::string_view)>;

  JsonWriter(Out& out, bool pretty, const Sink* sink = nullptr) : out_(out), pretty_(pretty), sink_(sink) {}

  /// Lets the compact writer spread the versions over several threads.
  void allow_parallel() { parallel_ = true; }

  /// Hands what is buffered to the sink (when there is one) once it is large;
  /// answers false after the sink refused a piece.
  bool flush(bool force = false) {
    if constexpr (std::is_same_v<Out, std::string>) {
      if (!sink_ || error_ != 0) return error_ == 0;
      if (!force && out_.size() < FLUSH_AT) return true;
      error_ = (*sink_)(out_);
      out_.clear();
      return error_ == 0;
    } else {
      return true;
    }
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
    put_json_string(out_, name);
    out_.push_back(':');
    if (pretty_) out_.push_back(' ');
  }
  /// Starts an array element.
  void element() {
    if (!first_) out_.push_back(',');
    newline();
    first_ = false;
  }
  void string(std::string_view text) { put_json_string(out_, text); }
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
  void versions(const VersionMap& versions) {
    if constexpr (std::is_same_v<Out, std::string>) {
      if (parallel_ && !pretty_ && file_entries(versions) >= PARALLEL_FILE_ENTRIES) {
        parallel_versions(versions);
        return;
      }
    }
    open('{');
    for (const auto& [id, v] : versions) {
      key(id);
      version(v);
    }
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
    versions(index.versions);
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
  template <class>
  friend class JsonWriter;

  void newline() {
    if (!pretty_) return;
    out_.push_back('\n');
    out_.append(static_cast<std::size_t>(depth_) * 2, ' ');
  }

  static std::size_t file_entries(const VersionMap& versions) {
    std::size_t count = 0;
    for (const auto& [id, v] : versions) count += v.files.size();
    return count;
  }

  /// One member of the versions object, as `first` or as a later member.
  template <class To>
  static void version_member(To& to, const std::pair<const std::string, Version>& item, bool first) {
    JsonWriter<To> writer(to, false);
    writer.first_ = first;
    writer.key(item.first);
    writer.version(item.second);
  }

  /// The compact versions object, each member sized and then written in its
  /// own thread straight into its place in the text.
  void parallel_versions(const VersionMap& versions) {
    std::vector<const std::pair<const std::string, Version>*> items;
    items.reserve(versions.size());
    for (const auto& item : versions) items.push_back(&item);
    std::vector<std::size_t> offsets(items.size() + 1, 0);
    parallel_for_index(items.size(), [&](std::size_t i) -> Result<void> {
      CountingOut counter;
      version_member(counter, *items[i], i == 0);
      offsets[i + 1] = counter.size;
      return {};
    });
    for (std::size_t i = 0; i < items.size(); ++i) offsets[i + 1] += offsets[i];
    out_.push_back('{');
    std::size_t start = out_.size();
    // Room for what follows the versions too, so the text is never regrown
    // (and copied) afterwards.
    out_.reserve(start + offsets.back() + TAIL_ROOM);
    if (out_.capacity() >= LARGE_TEXT) advise_huge_pages(out_.data(), out_.capacity());
    out_.resize_and_overwrite(start + offsets.back(), [&](char* data, std::size_t size) {
      parallel_for_index(items.size(), [&](std::size_t i) -> Result<void> {
        RawOut raw{data + start + offsets[i]};
        version_member(raw, *items[i], i == 0);
        // Counting and writing run the same code; a difference is a bug here.
        if (raw.at != data + start + offsets[i + 1]) std::abort();
        return {};
      });
      return size;
    });
    out_.push_back('}');
    first_ = false;
  }

  static constexpr std::size_t FLUSH_AT = 1u << 20;
  static constexpr std::size_t TAIL_ROOM = 64u << 10;
  Out& out_;
  bool parallel_ = false;
  bool pretty_;
  const Sink* sink_;
  int error_ = 0;
  int depth_ = 0;
  bool first_ = true;
};

/// A guess of the compact size, so most texts are built without regrowing.
std::size_t estimate_compact_size(const Index& index) {
  constexpr std::size_t per_file = 60;
  std::size_t size = 512 + index.name.size() + index.description.size();
  for (const auto& [id, v] : index.versions)
    size += 400 + v.files.size() * per_file + v.author.size() + (v.label ? v.label->size() : 0);
  return size;
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) { put_json_string(out, text); }

std::string write_index_pretty(const Index& index) {
  // Sized exactly first: growing a text of many megabytes costs more than a
  // second walk over the records.
  CountingOut counter;
  JsonWriter<CountingOut>(counter, true).index(index);
  std::string out;
  out.reserve(counter.size);
  if (counter.size >= LARGE_TEXT) advise_huge_pages(out.data(), out.capacity());
  JsonWriter<std::string>(out, true).index(index);
  return out;
}

int write_index_pretty_to(const Index& index, const std::function<int(std::string_view)>& sink) {
  std::string buffer;
  buffer.reserve(2u << 20);
  JsonWriter<std::string> writer(buffer, true, &sink);
  writer.index(index);
  writer.flush(true);
  return writer.error();
}

std::string write_index_compact(const Index& index) {
  std::string out;
  out.reserve(estimate_compact_size(index));
  JsonWriter<std::string> writer(out, false);
  writer.allow_parallel();
  writer.index(index);
  return out;
}

std::string write_drive_compact(const Drive& drive) {
  std::string out;
  out.reserve(estimate_compact_size(drive.index) + 4 * drive.meta_path.size() + 64);
  JsonWriter<std::string> writer(out, false);
  writer.allow_parallel();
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
  JsonWriter<std::string>(out, false).files(files);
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
