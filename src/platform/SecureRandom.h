// Random bytes for secrets (tokens), from the operating system's generator.
#pragma once

#include "base/Result.h"

#include <cstddef>
#include <span>
#include <string>

namespace lumo::platform {

Result<void> fill_secure_random(std::span<std::byte> out);

// `bytes` random bytes as lower-case hexadecimal text.
Result<std::string> secure_random_hex(std::size_t bytes);

}  // namespace lumo::platform
