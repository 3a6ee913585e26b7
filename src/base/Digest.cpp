/*
 * Computes digests with OpenSSL's EVP interface, either in one call over a buffer or piecewise
 * through DigestStream. The stream's constructor starts a context, add() feeds it and hex()
 * finishes it, so the order of the add() calls determines the result. Both ways end in hex_lower
 * for their text form.
 */
#include "base/Digest.h"

#include "base/Assert.h"

#include <openssl/evp.h>

namespace lumo::base {

std::array<std::uint8_t, 32> sha256(std::string_view bytes) {
  std::array<std::uint8_t, 32> digest{};
  unsigned int size = 0;
  const int ok = EVP_Digest(bytes.data(), bytes.size(), digest.data(), &size, EVP_sha256(), nullptr);
  // Hashing a buffer in memory fails only when OpenSSL itself is broken (no SHA-256 provider).
  LUMO_ASSERT(ok == 1 && size == digest.size(), "OpenSSL computes SHA-256");
  return digest;
}

std::string sha256_hex(std::string_view bytes) {
  const auto digest = sha256(bytes);
  return hex_lower(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

// Owns the OpenSSL context and keeps its type out of the header. EVP_MD_CTX_free accepts null, so
// a failed allocation needs no special case here.
struct DigestStream::State {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  ~State() { EVP_MD_CTX_free(context); }
};

DigestStream::DigestStream(DigestKind kind) : m_state(std::make_unique<State>()) {
  // As for sha256(): this fails only when OpenSSL itself is broken.
  const EVP_MD* algorithm = kind == DigestKind::Sha1 ? EVP_sha1() : EVP_sha256();
  // The null test comes first, so a failed allocation stops here instead of reaching the init
  // call.
  LUMO_ASSERT(m_state->context && EVP_DigestInit_ex(m_state->context, algorithm, nullptr) == 1,
              "OpenSSL computes the digest");
}

// Defined here because unique_ptr's deleter needs State to be a complete type.
DigestStream::~DigestStream() = default;

void DigestStream::add(std::string_view bytes) {
  EVP_DigestUpdate(m_state->context, bytes.data(), bytes.size());
}

// Finalising ends the computation, and OpenSSL wants a new init before the context is used again;
// none is done here.
std::string DigestStream::hex() {
  std::array<std::uint8_t, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  EVP_DigestFinal_ex(m_state->context, digest.data(), &size);
  // The buffer fits the largest digest, so `size` selects the bytes actually written: 20 for
  // SHA-1, 32 for SHA-256.
  return hex_lower(std::string_view(reinterpret_cast<const char*>(digest.data()), size));
}

std::string hex_lower(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char c : bytes) {
    // Where char is signed, a byte such as 0xAF would be negative and its shift would index before
    // the table; unsigned, it gives "af".
    const auto byte = static_cast<unsigned char>(c);
    out.push_back(kDigits[byte >> 4]);
    out.push_back(kDigits[byte & 0x0F]);
  }
  return out;
}

}  // namespace lumo::base
