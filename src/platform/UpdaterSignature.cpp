/*
 * Checks a download against a minisign signature and public key. Both texts go through
 * unwrap_file() and text_lines() and are decoded to fixed-size byte strings, whose layout is a
 * two-byte algorithm tag, an eight-byte key id, then the raw key or signature. verify_minisign()
 * compares the key ids, verifies the signature over the data, then the second signature over the
 * trusted comment; it succeeds only when both hold. The views it works with point into local
 * strings, which must stay alive and unchanged meanwhile.
 */
#include "platform/UpdaterSignature.h"

#include "base/Base64.h"
#include "base/Text.h"

#include <sodium.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace lumo::platform {

namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";
constexpr std::size_t kKeyIdBytes = 8;
constexpr std::size_t kPublicKeyBytes = 2 + kKeyIdBytes + crypto_sign_PUBLICKEYBYTES;  // 42
constexpr std::size_t kSignatureBytes = 2 + kKeyIdBytes + crypto_sign_BYTES;           // 74

// The lines of a text that are not blank, each without its line break (and a "\r" before it).
// White space at their ends stays: the trusted comment is signed as it is written, up to its line
// break ("trusted comment: " with nothing after it is an empty one); the Base64 lines are trimmed
// where they are decoded.
std::vector<std::string_view> text_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  for (std::string_view line : base::split_lines(text))
    if (!base::trim_end(line).empty()) lines.push_back(line);
  return lines;
}

Result<std::string> decode_line(std::string_view line) { return base::base64_decode(base::trim_end(line)); }

// A minisign file given as it is or as one Base64 text of it.
std::string unwrap_file(std::string_view text) {
  // Text that is neither form is returned trimmed, not refused, because a key may also be given as
  // its bare Base64 line; the callers judge the structure.
  std::string_view trimmed = base::trim(text);
  if (trimmed.starts_with(kUntrusted)) return std::string(trimmed);
  if (auto decoded = base::base64_decode(trimmed); decoded && decoded->starts_with(kUntrusted)) return *decoded;
  return std::string(trimmed);
}

Result<std::string> public_key_bytes(std::string_view public_key) {
  std::string file = unwrap_file(public_key);
  std::vector<std::string_view> lines = text_lines(file);
  std::string_view key_line;
  // Two lines are a whole key file, comment first; a single line is the bare key.
  if (lines.size() == 2 && lines[0].starts_with(kUntrusted))
    key_line = lines[1];
  else if (lines.size() == 1)
    key_line = lines[0];
  else
    return Error("the update verification key isn't a minisign public key");
  auto bytes = decode_line(key_line);
  // The length is tested along with the tag because later code cuts the id and the raw key out at
  // fixed offsets.
  if (!bytes || bytes->size() != kPublicKeyBytes || bytes->substr(0, 2) != "Ed")
    return Error("the update verification key isn't a minisign public key");
  return std::move(*bytes);
}

// libsodium gets no length for the signature or the key and reads 64 and 32 bytes, so callers must
// have checked both sizes first.
bool ed25519_verifies(std::string_view signature, std::string_view message, std::string_view key) {
  return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.data()),
                                     reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                                     reinterpret_cast<const unsigned char*>(key.data())) == 0;
}

}  // namespace

// Tests the form only, that is the lines, the Base64, the length and the tag, so a key can be
// refused before there is anything to verify.
Result<void> check_minisign_public_key(std::string_view public_key) {
  TRY(public_key_bytes(public_key));
  return {};
}

Result<void> verify_minisign(std::string_view data, std::string_view signature, std::string_view public_key) {
  // sodium_init() returns 1 when the library is already set up, so only a negative result is a
  // failure.
  if (sodium_init() < 0) return Error("the signature check couldn't start");
  std::string key = TRY(public_key_bytes(public_key));

  std::string file = unwrap_file(signature);
  std::vector<std::string_view> lines = text_lines(file);
  // Blank lines are already gone, so the four are the untrusted comment, the signature, the
  // trusted comment and the global signature.
  if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted))
    return Error("the signature isn't a minisign signature");
  auto signature_bytes = decode_line(lines[1]);
  auto global_bytes = decode_line(lines[3]);
  if (!signature_bytes || signature_bytes->size() != kSignatureBytes || !global_bytes ||
      global_bytes->size() != crypto_sign_BYTES)
    return Error("the signature isn't a minisign signature");

  std::string_view algorithm = std::string_view(*signature_bytes).substr(0, 2);
  std::string_view key_id = std::string_view(*signature_bytes).substr(2, kKeyIdBytes);
  std::string_view sig = std::string_view(*signature_bytes).substr(2 + kKeyIdBytes);
  std::string_view raw_key = std::string_view(key).substr(2 + kKeyIdBytes);
  // Tells a signature by another key apart from a changed download, before the data is read.
  if (key_id != std::string_view(key).substr(2, kKeyIdBytes))
    return Error("the signature was made with another key");

  // "Ed" signs the data itself, while "ED" signs its 64-byte BLAKE2b hash; the two differ only in
  // case.
  if (algorithm == "Ed") {
    if (!ed25519_verifies(sig, data, raw_key)) return Error("the signature doesn't match the download");
  } else if (algorithm == "ED") {
    std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                       nullptr, 0);
    if (!ed25519_verifies(sig, std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()), raw_key))
      return Error("the signature doesn't match the download");
  } else {
    return Error("the signature uses an unknown algorithm");
  }

  // The global signature covers the file's signature and the trusted comment together.
  std::string signed_comment(sig);
  // Only the text after the "trusted comment: " prefix is signed, following the 64 raw signature
  // bytes without tag or key id: a comment of "v2" makes a 66-byte message.
  signed_comment += lines[2].substr(kTrusted.size());
  if (!ed25519_verifies(*global_bytes, signed_comment, raw_key))
    return Error("the signature's trusted comment doesn't verify");
  return {};
}

}  // namespace lumo::platform
