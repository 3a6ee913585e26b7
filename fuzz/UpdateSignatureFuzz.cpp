// The signature check of the application's updates. The input is up to four parts split by form
// feeds: the download's bytes, a signature (a minisign signature file, or its Base64), the public
// key (the target's own key file when the part is missing) and a trusted comment.
// The target holds a key pair of its own, from fixed bytes; the seeds are signed with it.
// - A signature that verifies must have been made with the target's key over these very bytes:
//   the key text that verified it holds the target's public key, and the same signature checked
//   against one more byte is refused.
// - A signature the target makes itself over the bytes, with the input's trusted comment, in one
//   of the forms a release may carry (plain or prehashed; a file, or its Base64; line ends of
//   either kind; the input's length picks), verifies with each form of the key; with another key
//   id, or over other bytes, it doesn't.
#include "FuzzKit.h"
#include "base/Base64.h"
#include "base/Text.h"
#include "platform/UpdaterSignature.h"

#include <sodium.h>

#include <array>
#include <set>
#include <vector>

using namespace lumo;

namespace {

constexpr std::string_view kKeyId = "\x4c\x75\x6d\x6f\x46\x75\x7a\x7a";  // 8 bytes

struct Key {
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
  Key() {
    FUZZ_CHECK(sodium_init() >= 0, "libsodium didn't start");
    std::array<unsigned char, crypto_sign_SEEDBYTES> seed{};
    for (std::size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<unsigned char>(i + 1);
    crypto_sign_seed_keypair(pk, sk, seed.data());
  }
  std::string public_key() const { return std::string(reinterpret_cast<const char*>(pk), sizeof pk); }
  std::string key_line() const {
    return base::base64_encode("Ed" + std::string(kKeyId) + std::string(reinterpret_cast<const char*>(pk), sizeof pk));
  }
  std::string key_file() const { return "untrusted comment: minisign public key 4C756D6F46757A7A\n" + key_line() + "\n"; }
  std::string sign_raw(std::string_view message) const {
    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(message.data()), message.size(), sk);
    return std::string(reinterpret_cast<const char*>(sig), sizeof sig);
  }
  std::string signature_file(std::string_view data, bool prehashed, std::string_view comment,
                             std::string_view key_id = kKeyId, std::string_view line_end = "\n") const {
    std::string sig;
    if (prehashed) {
      unsigned char digest[crypto_generichash_BYTES_MAX];
      crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                         nullptr, 0);
      sig = sign_raw(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
    } else {
      sig = sign_raw(data);
    }
    const std::string global = sign_raw(sig + std::string(comment));
    return "untrusted comment: signature from minisign secret key" + std::string(line_end) +
           base::base64_encode((prehashed ? "ED" : "Ed") + std::string(key_id) + sig) + std::string(line_end) +
           "trusted comment: " + std::string(comment) + std::string(line_end) + base::base64_encode(global) +
           std::string(line_end);
  }
};

const Key& key() {
  static const Key k;
  return k;
}

const std::set<std::string_view> kFaults = {
    "the update verification key isn't a minisign public key", "the signature isn't a minisign signature",
    "the signature was made with another key",                 "the signature doesn't match the download",
    "the signature uses an unknown algorithm",                 "the signature's trusted comment doesn't verify",
};

void check_fault(const Result<void>& result) {
  if (!result) FUZZ_CHECK(kFaults.contains(result.error().message()), "an unknown fault: " + result.error().message());
}

// The Ed25519 key that a key text which verified holds: its last line, from the file or from the
// Base64 of the file, decoded. (The key id before it is no part of what is signed: it only names
// the key.)
std::string public_key_bytes(std::string_view text) {
  std::string file(base::trim(text));
  if (auto decoded = base::base64_decode(file); decoded && decoded->starts_with("untrusted comment:")) file = *decoded;
  std::string_view last;
  for (std::string_view line : base::split_lines(file))
    if (!base::trim(line).empty()) last = base::trim(line);
  auto bytes = base::base64_decode(last);
  return bytes && bytes->size() == 42 ? bytes->substr(10) : std::string();
}

void check_given(std::string_view data, std::string_view signature, std::string_view public_key) {
  const Result<void> result = platform::verify_minisign(data, signature, public_key);
  check_fault(result);
  if (!result) return;
  FUZZ_CHECK(platform::check_minisign_public_key(public_key).has_value(), "a key that isn't one verified a signature");
  FUZZ_CHECK(public_key_bytes(public_key) == key().public_key(),
             "a signature verified with a key other than the one it was made with");
  const std::string more = std::string(data) + '\0';
  FUZZ_CHECK(!platform::verify_minisign(more, signature, public_key), "a signature verified over other bytes");
}

// One of the forms, picked by `form`, so that a run goes through all of them.
void check_made(std::string_view data, std::string_view comment, std::size_t form) {
  // A trusted comment is one line (a carriage return before its line feed is the line end's).
  if (comment.find_first_of("\r\n") != std::string_view::npos) return;
  const Key& k = key();
  const bool prehashed = form & 1;
  const std::string_view line_end = form & 2 ? "\r\n" : "\n";
  const std::string file = k.signature_file(data, prehashed, comment, kKeyId, line_end);
  const std::string signature = form & 4 ? base::base64_encode(file) : file;
  const std::string key_forms[] = {k.key_file(), base::base64_encode(k.key_file()), k.key_line()};
  const std::string& public_key = key_forms[(form >> 3) % 3];

  const Result<void> result = platform::verify_minisign(data, signature, public_key);
  FUZZ_CHECK(result.has_value(), "a good signature was refused: " + result.error().message());
  const std::string more = std::string(data) + 'x';
  FUZZ_CHECK(!platform::verify_minisign(more, signature, public_key), "a signature verified over other bytes");
  const std::string other_id = k.signature_file(data, prehashed, comment, std::string_view("\0\0\0\0\0\0\0\0", 8));
  const Result<void> other = platform::verify_minisign(data, other_id, public_key);
  FUZZ_CHECK(!other && other.error().message() == "the signature was made with another key",
             "a signature under another key id was not refused as such");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(bytes), size);
  std::vector<std::string_view> parts = base::split(input, '\f');
  const std::string_view data = parts[0];
  const std::string_view signature = parts.size() > 1 ? parts[1] : std::string_view();
  const std::string own_key = key().key_file();
  const std::string_view public_key = parts.size() > 2 ? parts[2] : std::string_view(own_key);
  const std::string_view comment = parts.size() > 3 ? parts[3] : std::string_view("timestamp:1700000000\tfile:lumo.tar.gz");
  check_given(data, signature, public_key);
  check_made(data, comment, size);
  return 0;
}
