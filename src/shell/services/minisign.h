#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "drive/result.h"

namespace bramblebox::shell {

/// A minisign public key: its 8-byte key id and Ed25519 key.
struct MinisignKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> public_key{};
};

/// A minisign signature file: the signature of the file (of its BLAKE2b-512
/// hash when `prehashed`, algorithm "ED"; of the bytes themselves for the
/// legacy "Ed"), the trusted comment and the global signature over the file
/// signature followed by the trusted comment.
struct MinisignSignature {
  bool prehashed = true;
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

/// Base64 (standard alphabet, padded) to bytes; nullopt when not valid.
std::optional<std::string> decode_base64(std::string_view text);

/// Reads the key from the text of a public key file (an untrusted comment line,
/// then the base64 key line). Fails with "The update public key is not a valid
/// minisign public key".
Result<MinisignKey> parse_minisign_key(std::string_view key_file);

/// Reads the text of a signature file (untrusted comment, signature line,
/// trusted comment, global signature line). Fails with "The update signature
/// is not a valid minisign signature".
Result<MinisignSignature> parse_minisign_signature(std::string_view signature_file);

/// Checks bytes against a signature as they arrive, so a download is verified
/// while it is written. Not thread-safe; one per file.
class MinisignVerifier {
 public:
  /// Fails with "The update is signed with another key than this program
  /// trusts" when the signature's key id is not the key's.
  static Result<std::unique_ptr<MinisignVerifier>> create(const MinisignKey& key, const MinisignSignature& signature);
  ~MinisignVerifier();

  /// Takes the next bytes of the file.
  void update(const void* data, std::size_t size);

  /// Checks the file signature and the global signature over all bytes given.
  /// Fails with "The update's signature does not verify" or "The update's
  /// trusted comment does not verify".
  Result<void> finish();

 private:
  MinisignVerifier();
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace bramblebox::shell
