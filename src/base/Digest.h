// SHA-256 (FIPS 180-4) through OpenSSL.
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
// SHA-256 over bytes given piece by piece (a file read in blocks): add() them in order, then
// hex() once.
class Sha256Stream {
 public:
  Sha256Stream();
  ~Sha256Stream();
  Sha256Stream(const Sha256Stream&) = delete;
  Sha256Stream& operator=(const Sha256Stream&) = delete;

  void add(std::string_view bytes);
  // 64 lower-case hexadecimal digits of everything added.
  std::string hex();

 private:
  struct State;
  std::unique_ptr<State> m_state;
};

// Lower-case hexadecimal, two digits per byte, most significant nibble first.
std::string hex_lower(std::string_view bytes);

}  // namespace lumo::base
