#include "base/Base64.h"

#include <openssl/evp.h>

#include <array>
#include <cstddef>
#include <cstdint>

namespace lumo::base {

namespace {

// Each character's six bits at the place of its position in a group of four, with kInvalid for a
// character outside the alphabet, so that one group decodes with four loads and a test.
constexpr std::uint32_t kInvalid = 1u << 24;

struct DecodeTables {
  std::array<std::array<std::uint32_t, 256>, 4> at{};
};

constexpr DecodeTables make_tables() {
  DecodeTables tables;
  constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (auto& table : tables.at) table.fill(kInvalid);
  for (std::uint32_t v = 0; v < 64; ++v) {
    const auto c = static_cast<unsigned char>(kAlphabet[v]);
    tables.at[0][c] = v << 18;
    tables.at[1][c] = v << 12;
    tables.at[2][c] = v << 6;
    tables.at[3][c] = v;
  }
  return tables;
}

constexpr DecodeTables kTables = make_tables();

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

bool base64_decode_into(std::string_view text, std::string& out) {
  out.clear();
  if (text.size() % 4 != 0) return false;
  if (text.empty()) return true;
  std::size_t padding = 0;
  if (text.ends_with("==")) {
    padding = 2;
  } else if (text.ends_with("=")) {
    padding = 1;
  }
  out.resize(3 * (text.size() / 4));
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  auto* to = reinterpret_cast<unsigned char*>(out.data());
  const auto& t = kTables.at;
  // Every group but the last has no padding.
  const std::size_t groups = text.size() / 4 - 1;
  std::uint32_t invalid = 0;
  for (std::size_t g = 0; g < groups; ++g, in += 4, to += 3) {
    const std::uint32_t v = t[0][in[0]] | t[1][in[1]] | t[2][in[2]] | t[3][in[3]];
    invalid |= v;
    to[0] = static_cast<unsigned char>(v >> 16);
    to[1] = static_cast<unsigned char>(v >> 8);
    to[2] = static_cast<unsigned char>(v);
  }
  // The last group: "xx==" gives one byte, "xxx=" two, "xxxx" three.
  std::uint32_t v = t[0][in[0]] | t[1][in[1]];
  if (padding < 2) v |= t[2][in[2]];
  if (padding < 1) v |= t[3][in[3]];
  invalid |= v;
  if (invalid & kInvalid) return false;
  to[0] = static_cast<unsigned char>(v >> 16);
  if (padding < 2) to[1] = static_cast<unsigned char>(v >> 8);
  if (padding < 1) to[2] = static_cast<unsigned char>(v);
  out.resize(out.size() - padding);
  return true;
}

Result<std::string> base64_decode(std::string_view text) {
  std::string out;
  if (!base64_decode_into(text, out)) return Error("The text is not valid Base64.", ErrorKind::InvalidData);
  return out;
}

}  // namespace lumo::base
