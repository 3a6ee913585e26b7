// SHA-256 (FIPS 180-4) through OpenSSL, and SHA-1 for the one place it is still a format: git's
// object ids.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace lumo::base {

std::array<std::uint8_t, 32> sha256(std::string_view bytes);
// 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);
enum class DigestKind { Sha256, Sha1 };

// A digest over bytes given piece by piece (a file read in blocks): add() them in order, then
// hex() once.
class DigestStream {
 public:
  explicit DigestStream(DigestKind kind = DigestKind::Sha256);
  ~DigestStream();
  DigestStream(const DigestStream&) = delete;
  DigestStream& operator=(const DigestStream&) = delete;

  void add(std::string_view bytes);
  // The digest of everything added in lower-case hexadecimal (64 digits for SHA-256, 40 for SHA-1).
  std::string hex();

 private:
  struct State;
  std::unique_ptr<State> m_state;
};

// Lower-case hexadecimal, two digits per byte, most significant nibble first.
std::string hex_lower(std::string_view bytes);

}  // namespace lumo::base
