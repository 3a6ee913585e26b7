// SHA-256 (FIPS 180-4) through OpenSSL.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace lumo::base {

std::array<std::uint8_t, 32> sha256(std::string_view bytes);
// 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);
// Lower-case hexadecimal, two digits per byte, most significant nibble first.
std::string hex_lower(std::string_view bytes);

}  // namespace lumo::base
