// Standard Base64 (RFC 4648 alphabet, "=" padding): encoding through OpenSSL, a strict decoding
// of our own that checks and decodes in one pass.
#pragma once

#include "base/Result.h"

#include <string>
#include <string_view>

namespace lumo::base {

std::string base64_encode(std::string_view bytes);
// The same appended to `out`.
void base64_encode_append(std::string_view bytes, std::string& out);
// Strict: the length is a multiple of four, only the alphabet, padding only at the end; white
// space and line breaks are refused.
Result<std::string> base64_decode(std::string_view text);
// The same into `out` (its content replaced, its storage reused); false when the text is not
// Base64 as above, `out` then holding no meaning.
bool base64_decode_into(std::string_view text, std::string& out);

}  // namespace lumo::base
