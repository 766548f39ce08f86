/*
 * Decodes one UTF-8 character by hand for callers that step through text, and checks whole texts
 * with the simdjson validator.
 */
#include "drive/utf8.h"

#include <simdjson.h>

namespace bramblebox::drive {

DecodedChar decode_utf8(std::string_view text) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char first = byte(0);
  if (first < 0x80) return {first, 1};
  std::size_t length;
  std::uint32_t code;
  std::uint32_t minimum;
  // C0 and C1 are left out because they can only start overlong two-byte forms, and lead bytes
  // from F5 up would go past U+10FFFF.
  if (first >= 0xC2 && first <= 0xDF) {
    length = 2, code = first & 0x1F, minimum = 0x80;
  } else if (first >= 0xE0 && first <= 0xEF) {
    length = 3, code = first & 0x0F, minimum = 0x800;
  } else if (first >= 0xF0 && first <= 0xF4) {
    length = 4, code = first & 0x07, minimum = 0x10000;
  } else {
    return {};
  }
  if (text.size() < length) return {};
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return {};
    code = (code << 6) | (byte(i) & 0x3F);
  }
  // E0 80 80 decodes to 0, below 0x800, so it is rejected as overlong.
  if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return {};
  return {code, length};
}

bool is_valid_utf8(std::string_view text) { return simdjson::validate_utf8(text.data(), text.size()); }

}  // namespace bramblebox::drive
