#include "base/Base64.h"

#include <openssl/evp.h>

#include <cstddef>

namespace lumo::base {

namespace {

bool is_alphabet(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  if (bytes.empty()) return out;
  int written =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                      reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(written));
  return out;
}

Result<std::string> base64_decode(std::string_view text) {
  // EVP_DecodeBlock skips surrounding white space and counts padding as zero bytes, so the text is
  // checked here and the padding taken off its result.
  Error invalid("The text is not valid Base64.", ErrorKind::InvalidData);
  if (text.size() % 4 != 0) return invalid;
  std::size_t padding = 0;
  if (text.ends_with("==")) {
    padding = 2;
  } else if (text.ends_with("=")) {
    padding = 1;
  }
  for (std::size_t i = 0; i < text.size() - padding; ++i)
    if (!is_alphabet(text[i])) return invalid;
  std::string out(3 * (text.size() / 4), '\0');
  if (text.empty()) return out;
  int written =
      EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                      reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (written < 0) return invalid;
  out.resize(static_cast<std::size_t>(written) - padding);
  return out;
}

}  // namespace lumo::base
