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
#include "MinisignKey.h"
#include "base/Base64.h"
#include "base/Text.h"
#include "platform/UpdaterSignature.h"

#include <array>
#include <set>
#include <vector>

using namespace lumo;

namespace {

constexpr std::string_view kKeyId = "\x4c\x75\x6d\x6f\x46\x75\x7a\x7a";  // 8 bytes
constexpr std::string_view kKeyComment = "4C756D6F46757A7A";


// The target's own key: the same in every run.
const testing::MinisignKey& key() {
  static const testing::MinisignKey k = [] {
    testing::MinisignKey made(kKeyId);
    FUZZ_CHECK(made.ready(), "libsodium didn't start");
    return made;
  }();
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
  const testing::MinisignKey& k = key();
  const bool prehashed = form & 1;
  const std::string_view line_end = form & 2 ? "\r\n" : "\n";
  const std::string file = k.signature_file(data, prehashed, comment, kKeyId, line_end);
  const std::string signature = form & 4 ? base::base64_encode(file) : file;
  const std::string key_file = k.public_key_file(kKeyComment);
  const std::string key_forms[] = {key_file, base::base64_encode(key_file), k.key_line()};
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
  const std::string own_key = key().public_key_file(kKeyComment);
  const std::string_view public_key = parts.size() > 2 ? parts[2] : std::string_view(own_key);
  const std::string_view comment = parts.size() > 3 ? parts[3] : std::string_view("timestamp:1700000000\tfile:lumo.tar.gz");
  check_given(data, signature, public_key);
  check_made(data, comment, size);
  return 0;
}
