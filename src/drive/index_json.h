#pragma once
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "drive/records.h"
#include "drive/result.h"

namespace bramblebox::drive {

/// Appends `text` as a JSON string with the index file's escapes.
void append_json_string(std::string& out, std::string_view text);

/// The pretty form of index.json: two-space indent, no trailing newline.
std::string write_index_pretty(const Index& index);

/// The same bytes as write_index_pretty, handed to `sink` in pieces of about
/// a megabyte so no whole copy is held in memory. Stops at the first piece the
/// sink refuses (answers non-zero) and answers that value; 0 when all went.
int write_index_pretty_to(const Index& index, const std::function<int(std::string_view)>& sink);

/// Compact JSON of an Index / a Drive reply.
std::string write_index_compact(const Index& index);
std::string write_drive_compact(const Drive& drive);

/// The compact `files` text whose SHA-1 is a version's hash.
std::string write_files_text(const FilesMap& files);

/// The strict reader of index.json; nullopt when the text is no valid Index.
std::optional<Index> read_index(std::string_view text);

/// Bytes that read_index_padded may read past the end of its text.
inline constexpr std::size_t INDEX_READ_PADDING = 64;

/// As read_index, without copying the text: at least INDEX_READ_PADDING
/// readable bytes must follow it.
std::optional<Index> read_index_padded(std::string_view text);

/// A fresh index: random v4 UUID id, current "0", everything else empty, keep_hours null.
Index new_index();

/// Writes the index in the pretty form to `index_path`, durably and atomically
/// (temporary file beside it, flushed, renamed over it). Fails with
/// "Failed to serialize drive index" or "Failed to write drive index".
Result<void> save_index(const Index& index, const std::string& index_path);

}  // namespace bramblebox::drive
