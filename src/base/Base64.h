// Standard Base64 (RFC 4648 alphabet, "=" padding) through OpenSSL.
#pragma once

#include "base/Result.h"

#include <string>
#include <string_view>

namespace lumo::base {

std::string base64_encode(std::string_view bytes);
// Strict: the length is a multiple of four, only the alphabet, padding only at the end; white
// space and line breaks are refused.
Result<std::string> base64_decode(std::string_view text);

}  // namespace lumo::base
