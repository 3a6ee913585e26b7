// A minisign key pair of a test's own, and the key and signature files it makes, in the forms
// the updates' signature check reads.
#pragma once

#include "base/Base64.h"

#include <sodium.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace lumo::testing {

class MinisignKey {
 public:
  // A new random key with a random id.
  MinisignKey() {
    m_ready = sodium_init() >= 0;
    crypto_sign_keypair(m_pk, m_sk);
    randombytes_buf(m_id, sizeof m_id);
  }
  // The same key in every run: seeded with 1, 2, 3...; `id` is its 8-byte key id.
  explicit MinisignKey(std::string_view id) {
    m_ready = sodium_init() >= 0 && id.size() == sizeof m_id;
    unsigned char seed[crypto_sign_SEEDBYTES];
    for (std::size_t i = 0; i < sizeof seed; ++i) seed[i] = static_cast<unsigned char>(i + 1);
    crypto_sign_seed_keypair(m_pk, m_sk, seed);
    id.copy(reinterpret_cast<char*>(m_id), sizeof m_id);
  }

  // Whether libsodium started (and the id had its 8 bytes): a key that isn't ready signs nothing
  // that verifies.
  bool ready() const { return m_ready; }
  std::string id_bytes() const { return std::string(reinterpret_cast<const char*>(m_id), sizeof m_id); }
  // The raw Ed25519 public key.
  std::string public_key() const { return std::string(reinterpret_cast<const char*>(m_pk), sizeof m_pk); }
  // The public key file's key line, and the whole file with `comment` in its first line.
  std::string key_line() const { return base::base64_encode("Ed" + id_bytes() + public_key()); }
  std::string public_key_file(std::string_view comment) const {
    return "untrusted comment: minisign public key " + std::string(comment) + "\n" + key_line() + "\n";
  }

  std::string sign_raw(std::string_view message) const {
    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(message.data()), message.size(), m_sk);
    return std::string(reinterpret_cast<const char*>(sig), sizeof sig);
  }
  // A signature file of `data` ("ED", over its BLAKE2b hash, when `prehashed`; else "Ed") with its
  // trusted comment, naming `key_id` (the key's own when empty), lines ended by `line_end`.
  std::string signature_file(std::string_view data, bool prehashed, std::string_view comment,
                             std::string_view key_id = {}, std::string_view line_end = "\n") const {
    std::string sig;
    if (prehashed) {
      unsigned char digest[crypto_generichash_BYTES_MAX];
      crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                         nullptr, 0);
      sig = sign_raw(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
    } else {
      sig = sign_raw(data);
    }
    const std::string id = key_id.empty() ? id_bytes() : std::string(key_id);
    const std::string global = sign_raw(sig + std::string(comment));
    const std::string end(line_end);
    return "untrusted comment: signature from minisign secret key" + end +
           base::base64_encode((prehashed ? "ED" : "Ed") + id + sig) + end + "trusted comment: " +
           std::string(comment) + end + base::base64_encode(global) + end;
  }

 private:
  bool m_ready = false;
  unsigned char m_pk[crypto_sign_PUBLICKEYBYTES];
  unsigned char m_sk[crypto_sign_SECRETKEYBYTES];
  unsigned char m_id[8];
};

}  // namespace lumo::testing
