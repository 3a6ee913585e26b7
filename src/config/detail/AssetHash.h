// The hash of the embedded asset table, shared by the build-time generator and the lookup so
// both place a key in the same slot.
#pragma once

#include <cstdint>
#include <string_view>

namespace lumo::config::detail {

// FNV-1a over the bytes, then a 64-bit finaliser so every bit of the result depends on every
// byte (the slot and bucket are taken from different bits).
constexpr std::uint64_t asset_hash(std::string_view bytes, std::uint64_t seed) {
  std::uint64_t h = 0xcbf29ce484222325ull ^ seed;
  for (char c : bytes) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ull;
  }
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ull;
  h ^= h >> 33;
  return h;
}

// Slot of a key: its bucket's displacement decides where it lands among `slots` places.
constexpr std::uint32_t asset_bucket(std::uint64_t h, std::uint32_t buckets) {
  return static_cast<std::uint32_t>((h >> 40) % buckets);
}

constexpr std::uint32_t asset_slot(std::uint64_t h, std::uint32_t displacement, std::uint32_t slots) {
  std::uint64_t f1 = h & 0xffffffffu;
  std::uint64_t f2 = ((h >> 20) & 0xffffffffu) | 1u;
  return static_cast<std::uint32_t>((f1 + displacement * f2) % slots);
}

}  // namespace lumo::config::detail
