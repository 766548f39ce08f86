/*
 * Parses minisign key and signature files and checks a file against them with libsodium. Each file
 * holds base64 lines after comment lines. A verifier is created once the key ids agree. update is
 * then fed the file's bytes, which are hashed with BLAKE2b-512 for "ED" or kept whole for "Ed".
 * finish verifies the Ed25519 file signature and then the global signature over that signature
 * plus the trusted comment.
 */
#include "shell/services/minisign.h"

#include <sodium.h>

#include <cstring>
#include <vector>

namespace bramblebox::shell {
namespace {

constexpr const char* kBadKey = "The update public key is not a valid minisign public key";
constexpr const char* kBadSignature = "The update signature is not a valid minisign signature";

void init_sodium() {
  // Safe to call from several threads and more than once.
  [[maybe_unused]] static const int ready = sodium_init();
}

// Carriage returns before newlines are dropped, and a final newline yields no empty last line.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// Copies exactly N bytes; callers pass substrings of that length.
template <size_t N>
void copy_into(std::array<std::uint8_t, N>& out, std::string_view bytes) {
  std::memcpy(out.data(), bytes.data(), N);
}

}  // namespace

std::optional<std::string> decode_base64(std::string_view text) {
  init_sodium();
  // Every 4 base64 characters give at most 3 bytes, and the extra 3 cover a short final group.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  size_t length = 0;
  const char* end = nullptr;
  // Checking end against the text's end rejects anything left over after valid base64.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  out.resize(length);
  return out;
}

Result<MinisignKey> parse_minisign_key(std::string_view key_file) {
  auto lines = lines_of(key_file);
  if (lines.size() < 2 || !lines[0].starts_with("untrusted comment:")) return fail(kBadKey);
  auto bytes = decode_base64(lines[1]);
  // 42 bytes: 2 algorithm bytes, an 8-byte key id and a 32-byte public key.
  if (!bytes || bytes->size() != 42 || bytes->substr(0, 2) != "Ed") return fail(kBadKey);
  MinisignKey key;
  copy_into(key.key_id, bytes->substr(2, 8));
  copy_into(key.public_key, bytes->substr(10, 32));
  return key;
}

Result<MinisignSignature> parse_minisign_signature(std::string_view signature_file) {
  auto lines = lines_of(signature_file);
  constexpr std::string_view kTrusted = "trusted comment: ";
  if (lines.size() < 4 || !lines[0].starts_with("untrusted comment:") || !lines[2].starts_with(kTrusted))
    return fail(kBadSignature);
  auto bytes = decode_base64(lines[1]);
  auto global = decode_base64(lines[3]);
  // The signature line is 74 bytes (2 algorithm, 8 id, 64 signature); the global signature is 64.
  if (!bytes || bytes->size() != 74 || !global || global->size() != 64) return fail(kBadSignature);
  MinisignSignature s;
  std::string_view algorithm = std::string_view(*bytes).substr(0, 2);
  if (algorithm == "ED") s.prehashed = true;
  else if (algorithm == "Ed") s.prehashed = false;
  else return fail(kBadSignature);
  copy_into(s.key_id, bytes->substr(2, 8));
  copy_into(s.signature, bytes->substr(10, 64));
  // The stored comment omits the "trusted comment: " prefix and is what the global signature
  // covers.
  s.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  copy_into(s.global_signature, *global);
  return s;
}

struct MinisignVerifier::State {
  MinisignKey key;
  MinisignSignature signature;
  crypto_generichash_state hash;
  std::vector<unsigned char> whole;  // the legacy form signs the bytes themselves
};

MinisignVerifier::MinisignVerifier() : state_(std::make_unique<State>()) {}
MinisignVerifier::~MinisignVerifier() = default;

Result<std::unique_ptr<MinisignVerifier>> MinisignVerifier::create(const MinisignKey& key,
                                                                   const MinisignSignature& signature) {
  init_sodium();
  // Key ids are compared before any bytes are read, so a file signed with another key fails early.
  if (key.key_id != signature.key_id) return fail("The update is signed with another key than this program trusts");
  std::unique_ptr<MinisignVerifier> verifier(new MinisignVerifier());
  verifier->state_->key = key;
  verifier->state_->signature = signature;
  // The digest length is 64 bytes, the size finish expects.
  crypto_generichash_init(&verifier->state_->hash, nullptr, 0, crypto_generichash_BYTES_MAX);
  return verifier;
}

void MinisignVerifier::update(const void* data, std::size_t size) {
  auto* bytes = static_cast<const unsigned char*>(data);
  if (state_->signature.prehashed) crypto_generichash_update(&state_->hash, bytes, size);
  else state_->whole.insert(state_->whole.end(), bytes, bytes + size);
}

// Finalizes the hash state, so it belongs after the last update.
Result<void> MinisignVerifier::finish() {
  const auto& s = state_->signature;
  const unsigned char* pk = state_->key.public_key.data();
  int verified;
  if (s.prehashed) {
    unsigned char digest[crypto_generichash_BYTES_MAX];
    crypto_generichash_final(&state_->hash, digest, sizeof digest);
    verified = crypto_sign_verify_detached(s.signature.data(), digest, sizeof digest, pk);
  } else {
    verified = crypto_sign_verify_detached(s.signature.data(), state_->whole.data(), state_->whole.size(), pk);
  }
  if (verified != 0) return fail("The update's signature does not verify");
  // The global message is the 64 signature bytes followed by the trusted comment text.
  std::string global(reinterpret_cast<const char*>(s.signature.data()), s.signature.size());
  global += s.trusted_comment;
  if (crypto_sign_verify_detached(s.global_signature.data(), reinterpret_cast<const unsigned char*>(global.data()),
                                  global.size(), pk) != 0)
    return fail("The update's trusted comment does not verify");
  return {};
}

}  // namespace bramblebox::shell
