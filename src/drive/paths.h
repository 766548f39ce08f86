#pragma once
#include <string>
#include <string_view>

namespace bramblebox::drive {

/// Joins a folder path and a name as text: one "/" between them, none when the
/// folder already ends in "/"; joined to an empty folder the name stands alone.
/// The name is never interpreted: an absolute name does not replace the base.
std::string join_path(std::string_view folder, std::string_view name);

/// The final name component of a path, ignoring trailing "/" and "." components;
/// empty when there is none (the root, or a path ending in "..").
std::string_view final_component(std::string_view path);

/// True when a relative path from an index may be joined to a destination:
/// not empty, not absolute, no empty, "." or ".." component.
bool is_usable_relative_path(std::string_view relative);

/// True when `text` is 40 lower-case hexadecimal digits.
bool is_content_hash(std::string_view text);

}  // namespace bramblebox::drive
