#pragma once
#include <string>
#include <string_view>

namespace bramblebox::shell {

/// Appends `text` as a JSON string for the page. Text that is not valid UTF-8
/// (a file name can be any bytes) has each bad byte replaced by U+FFFD, since
/// JSON text must be UTF-8.
void append_json_text(std::string& out, std::string_view text);

}  // namespace bramblebox::shell
