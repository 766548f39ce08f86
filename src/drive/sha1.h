#pragma once
#include <memory>
#include <string>
#include <string_view>

namespace bramblebox::drive {

/// The SHA-1 of `bytes` as 40 lower-case hexadecimal digits.
std::string sha1_hex(std::string_view bytes);

/// Writes the 20 bytes of `digest` as 40 lower-case hexadecimal digits.
std::string hex_digest(const unsigned char* digest, std::size_t size);

/// SHA-1 over a stream of pieces. One owner; not thread-safe.
class Sha1Stream {
 public:
  Sha1Stream();
  ~Sha1Stream();
  Sha1Stream(Sha1Stream&&) noexcept;
  Sha1Stream& operator=(Sha1Stream&&) noexcept;
  void update(const char* bytes, std::size_t size);
  /// The digest of everything given so far, as 40 lower-case hex digits; ends the stream.
  std::string hex();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace bramblebox::drive
