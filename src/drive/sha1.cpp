/*
 * Computes SHA-1 digests through OpenSSL's EVP interface, either over one buffer at once or piece
 * by piece with Sha1Stream, and writes them as lower-case hex. Sha1Stream keeps its EVP context
 * behind a private State, so the header needs no OpenSSL types; update may be called any number of
 * times before hex finalizes the context.
 */
#include "drive/sha1.h"

#include <openssl/evp.h>

#include <memory>
#include <stdexcept>

namespace bramblebox::drive {

std::string hex_digest(const unsigned char* digest, std::size_t size) {
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out(size * 2, '0');
  for (std::size_t i = 0; i < size; ++i) {
    // Each byte becomes two digits, high nibble first: 0x0f gives "0f".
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

struct Sha1Stream::State {
  struct Free {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
  };
  // The deleter frees the context with EVP_MD_CTX_free when State is destroyed.
  std::unique_ptr<EVP_MD_CTX, Free> context{EVP_MD_CTX_new()};
};

// A null context and a failed initialisation both throw, so a constructed stream is ready for
// update.
Sha1Stream::Sha1Stream() : state_(std::make_unique<State>()) {
  if (!state_->context || EVP_DigestInit_ex(state_->context.get(), EVP_sha1(), nullptr) != 1)
    throw std::runtime_error("SHA-1 digest failed");
}
Sha1Stream::~Sha1Stream() = default;
Sha1Stream::Sha1Stream(Sha1Stream&&) noexcept = default;
Sha1Stream& Sha1Stream::operator=(Sha1Stream&&) noexcept = default;

void Sha1Stream::update(const char* bytes, std::size_t size) {
  if (EVP_DigestUpdate(state_->context.get(), bytes, size) != 1) throw std::runtime_error("SHA-1 digest failed");
}

std::string Sha1Stream::hex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(state_->context.get(), digest, &size) != 1) throw std::runtime_error("SHA-1 digest failed");
  return hex_digest(digest, size);
}

}  // namespace bramblebox::drive
