#include "drive/sha1.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace bramblebox::drive {

std::string hex_digest(const unsigned char* digest, std::size_t size) {
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out(size * 2, '0');
  for (std::size_t i = 0; i < size; ++i) {
    out[2 * i] = HEX[digest[i] >> 4];
    out[2 * i + 1] = HEX[digest[i] & 0xF];
  }
  return out;
}

std::string sha1_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  // SHA-1 over memory only fails when the library itself is broken.
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha1(), nullptr) != 1)
    throw std::runtime_error("SHA-1 digest failed");
  return hex_digest(digest, size);
}

}  // namespace bramblebox::drive
