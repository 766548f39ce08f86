#include <simdjson.h>

#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "drive/bulk_memory.h"
#include "drive/files.h"
#include "drive/index_json.h"
#include "drive/parallel.h"

namespace bramblebox::drive {

namespace {

using simdjson::dom::array;
using simdjson::dom::element;
using simdjson::dom::element_type;
using simdjson::dom::object;

bool read_string(element value, std::string& out) {
  std::string_view text;
  if (value.get_string().get(text)) return false;
  out.assign(text);
  return true;
}

bool read_string_array(element value, std::vector<std::string>& out) {
  array items;
  if (value.get_array().get(items)) return false;
  out.clear();
  out.reserve(items.size());
  for (element item : items) {
    std::string_view text;
    if (item.get_string().get(text)) return false;
    out.emplace_back(text);
  }
  return true;
}

bool read_files(element value, FilesMap& out, std::pmr::memory_resource* memory) {
  object entries;
  if (value.get_object().get(entries)) return false;
  // A first look sizes the map's two buffers, so filling it allocates nothing.
  std::size_t count = 0, text_bytes = 0;
  for (auto [key, hash] : entries) {
    std::string_view text;
    if (hash.get_string().get(text)) return false;
    ++count;
    text_bytes += key.size() + text.size();
  }
  FilesMapBuilder builder(memory);
  builder.reserve(count, text_bytes);
  // A key seen twice keeps its last value.
  for (auto [key, hash] : entries) builder.add(key, hash.get_string().value_unsafe());
  out = builder.finish();
  return true;
}

bool read_keep_hours(element value, std::optional<std::uint32_t>& out) {
  switch (value.type()) {
    case element_type::NULL_VALUE:
      out.reset();
      return true;
    case element_type::INT64: {
      std::int64_t number = value.get_int64().value_unsafe();
      if (number < 0 || number > std::numeric_limits<std::uint32_t>::max()) return false;
      out = static_cast<std::uint32_t>(number);
      return true;
    }
    case element_type::UINT64:
      // Only values above the signed 64-bit range land here.
      return false;
    default:
      // Doubles (a fraction, an exponent, or -0) and every other type.
      return false;
  }
}

/// Reads one record object: each member whose key is in `fields` is handed to
/// `read_field` with the key's position; other members are skipped. A field
/// key twice, a missing field outside `optional` (a bit per position) and a
/// failed field read all fail the record.
template <std::size_t N, class ReadField>
bool read_record(element value, const std::string_view (&fields)[N], std::uint32_t optional, ReadField&& read_field) {
  static_assert(N <= 32);
  object members;
  if (value.get_object().get(members)) return false;
  std::uint32_t seen = 0;
  for (auto [key, field] : members) {
    std::size_t position = 0;
    while (position < N && fields[position] != key) ++position;
    if (position == N) continue;
    std::uint32_t bit = 1u << position;
    if ((seen & bit) || !read_field(position, field)) return false;
    seen |= bit;
  }
  constexpr std::uint32_t all = N == 32 ? ~0u : (1u << N) - 1;
  return (seen | optional) == all;
}

constexpr std::string_view VERSION_FIELDS[] = {"id",    "files",  "hash",      "keep",
                                               "label", "author", "timestamp", "read_keys"};

bool read_version(element value, Version& out, std::pmr::memory_resource* memory) {
  return read_record(value, VERSION_FIELDS, 1u << 4, [&](std::size_t field, element item) {
    switch (field) {
      case 0: return read_string(item, out.id);
      case 1: return read_files(item, out.files, memory);
      case 2: return read_string(item, out.hash);
      case 3: return !item.get_bool().get(out.keep);
      case 4: return item.is_null() || read_string(item, out.label.emplace());
      case 5: return read_string(item, out.author);
      case 6: return read_string(item, out.timestamp);
      default: return read_string_array(item, out.read_keys);
    }
  });
}

/// Texts at least this long have their versions decoded on several threads.
constexpr std::size_t PARALLEL_TEXT_SIZE = 4u << 20;

bool read_versions(element value, VersionMap& out, bool parallel) {
  object entries;
  if (value.get_object().get(entries)) return false;
  if (!parallel) {
    for (auto [key, field] : entries) {
      Version version;
      if (!read_version(field, version, std::pmr::get_default_resource())) return false;
      out.insert_or_assign(out.end(), std::string(key), std::move(version));
    }
    return true;
  }
  // Decoding the versions is independent work on a read-only document; the
  // map is filled afterwards in text order, so a key seen twice keeps its last.
  // Their files maps, most of a large index, go to bulk memory.
  std::vector<std::pair<std::string_view, element>> items;
  for (auto [key, field] : entries) items.emplace_back(key, field);
  std::vector<Version> versions(items.size());
  auto decoded = parallel_for_index(items.size(), [&](std::size_t i) -> Result<void> {
    if (!read_version(items[i].second, versions[i], bulk_memory())) return fail("invalid version");
    return {};
  });
  if (!decoded) return false;
  for (std::size_t i = 0; i < items.size(); ++i)
    out.insert_or_assign(out.end(), std::string(items[i].first), std::move(versions[i]));
  return true;
}

constexpr std::string_view INDEX_FIELDS[] = {"id",       "name",     "description", "keys",
                                             "current", "versions", "warnings",    "keep_hours"};

bool read_index_object(element value, Index& out, bool parallel) {
  return read_record(value, INDEX_FIELDS, 1u << 7, [&](std::size_t field, element item) {
    switch (field) {
      case 0: return read_string(item, out.id);
      case 1: return read_string(item, out.name);
      case 2: return read_string(item, out.description);
      case 3: return read_string_array(item, out.keys);
      case 4: return read_string(item, out.current);
      case 5: return read_versions(item, out.versions, parallel);
      case 6: return read_string_array(item, out.warnings);
      default: return read_keep_hours(item, out.keep_hours);
    }
  });
}

/// The DOM gives "-0" as the integer 0; only the text tells the two apart, so
/// a keep_hours of 0 is looked at once more in its written form.
bool zero_written_with_minus(std::string_view text) {
  simdjson::padded_string padded(text);
  simdjson::ondemand::parser parser;
  simdjson::ondemand::document document;
  if (parser.iterate(padded).get(document)) return true;
  simdjson::ondemand::object members;
  if (document.get_object().get(members)) return true;
  for (auto field : members) {
    std::string_view key;
    if (field.unescaped_key().get(key)) return true;
    if (key != "keep_hours") continue;
    return field.value().raw_json_token().value_unsafe().starts_with('-');
  }
  return true;
}

}  // namespace

static_assert(INDEX_READ_PADDING >= simdjson::SIMDJSON_PADDING);

namespace {

/// Texts at least this long get parser buffers backed by huge pages.
constexpr std::size_t HUGE_PAGE_TEXT_SIZE = 4u << 20;

/// Sizes the parser for `size` bytes up front and advises its three large
/// buffers (sized as the parser sizes them) for huge pages.
void prepare_large_parser(simdjson::dom::parser& parser, std::size_t size) {
  if (size < HUGE_PAGE_TEXT_SIZE) return;
  if (parser.allocate(size) != simdjson::SUCCESS || parser.doc.allocate(size) != simdjson::SUCCESS) return;
  advise_huge_pages(parser.doc.tape.get(), SIMDJSON_ROUNDUP_N(size + 3, 64) * sizeof(std::uint64_t));
  advise_huge_pages(parser.doc.string_buf.get(), SIMDJSON_ROUNDUP_N(5 * size / 3 + simdjson::SIMDJSON_PADDING, 64));
  advise_huge_pages(parser.implementation->structural_indexes.get(),
                    (SIMDJSON_ROUNDUP_N(size, 64) + 2 + 7) * sizeof(std::uint32_t));
}

}  // namespace

std::optional<Index> read_index_padded(std::string_view text) {
  // The parser checks the whole text: one value, only JSON whitespace around
  // it, valid UTF-8 throughout.
  simdjson::dom::parser parser;
  prepare_large_parser(parser, text.size());
  element root;
  if (parser.parse(text.data(), text.size(), false).get(root)) return std::nullopt;
  Index index;
  index.current.clear();
  if (!read_index_object(root, index, text.size() >= PARALLEL_TEXT_SIZE)) return std::nullopt;
  if (index.keep_hours == 0u && zero_written_with_minus(text)) return std::nullopt;
  return index;
}

std::optional<Index> read_index(std::string_view text) {
  simdjson::padded_string padded(text);
  return read_index_padded(std::string_view(padded.data(), padded.size()));
}

}  // namespace bramblebox::drive
