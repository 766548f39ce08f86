/*
 * Appends text as a JSON string, first replacing bytes that do not decode as UTF-8 when the text
 * is not valid.
 */
#include "shell/services/json_text.h"

#include "drive/index_json.h"
#include "drive/utf8.h"

namespace bramblebox::shell {

void append_json_text(std::string& out, std::string_view text) {
  if (drive::is_valid_utf8(text)) {
    drive::append_json_string(out, text);
    return;
  }
  std::string clean;
  clean.reserve(text.size() + 8);
  while (!text.empty()) {
    auto c = drive::decode_utf8(text);
    // A zero length marks a bad byte. One byte is skipped and the replacement appended, so the
    // loop always advances.
    size_t length = c.length ? c.length : 1;
    if (c.length) clean.append(text.substr(0, length));
    else clean.append("\xEF\xBF\xBD");
    text.remove_prefix(length);
  }
  drive::append_json_string(out, clean);
}

}  // namespace bramblebox::shell
