// The signature check of the application's own updates: minisign signatures (Ed25519 through
// libsodium) made with the key whose public half the application carries. Both the plain form
// ("Ed": the file itself is signed) and the prehashed form ("ED": its BLAKE2b-512 digest is
// signed) are accepted; the key ids must match, and the trusted comment's global signature must
// verify too, so the comment cannot be swapped.
#pragma once

#include "base/Result.h"

#include <string_view>

namespace lumo::platform {

// Checks that `signature` signs `data` with `public_key`.
//   public_key: a minisign public key file ("untrusted comment: ..." then the Base64 key line),
//     or that file as one Base64 text, or the key line alone.
//   signature: a minisign signature file (untrusted comment, signature line, trusted comment,
//     global signature line), or that file as one Base64 text.
// The error says what did not hold, in words for the end of "The update didn't download (...)".
Result<void> verify_minisign(std::string_view data, std::string_view signature, std::string_view public_key);

// Whether `public_key` (in the forms above) is a minisign Ed25519 public key.
Result<void> check_minisign_public_key(std::string_view public_key);

}  // namespace lumo::platform
