#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace bramblebox::drive {

/// One decoded character: its code point and its length in bytes; length 0
/// when the text does not start with a well-formed UTF-8 sequence (overlong
/// forms, surrogates and values above U+10FFFF are not well-formed).
struct DecodedChar {
  std::uint32_t code = 0;
  std::size_t length = 0;
};

/// Decodes the character at the start of `text` (which must not be empty).
DecodedChar decode_utf8(std::string_view text);

/// True when all of `text` is well-formed UTF-8.
bool is_valid_utf8(std::string_view text);

}  // namespace bramblebox::drive
