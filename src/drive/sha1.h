#pragma once
#include <string>
#include <string_view>

namespace bramblebox::drive {

/// The SHA-1 of `bytes` as 40 lower-case hexadecimal digits.
std::string sha1_hex(std::string_view bytes);

/// Writes the 20 bytes of `digest` as 40 lower-case hexadecimal digits.
std::string hex_digest(const unsigned char* digest, std::size_t size);

}  // namespace bramblebox::drive
