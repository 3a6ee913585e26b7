// The embedded front end: every file of the front end's build output, brotli-compressed, in a
// perfect-hash table made at build time. A lookup hashes the key once, reads one slot and
// compares one key; it allocates nothing.
#pragma once

#include "base/Result.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace lumo::config {

struct AssetEntry {
  std::string_view path;  // "/index.html", "/assets/index-1a2b3c4d.js", ...; empty for a free slot
  const unsigned char* data = nullptr;  // one brotli stream holding the whole file
  std::uint32_t compressed_size = 0;
  std::uint32_t size = 0;    // decompressed
  std::uint64_t digest = 0;  // of the decompressed bytes, for validators (ETag)
};

struct AssetTable {
  std::span<const AssetEntry> slots;
  std::span<const std::uint32_t> displacements;  // one per bucket
  std::uint64_t seed = 0;
  std::uint32_t count = 0;  // entries in use

  // The entry whose path is exactly `path` (case-sensitive), or null.
  const AssetEntry* find(std::string_view path) const;
};

// The asset that answers a request for `request_path` (the URL path without its query): one
// trailing "/" removed, percent-decoded, then the path itself, the path + ".html", the path +
// "/index.html", and finally "/index.html", the first that exists; so every unknown path yields
// the page. Null only when the table has no "/index.html".
const AssetEntry* resolve_asset(const AssetTable& table, std::string_view request_path);

// The content type by the served file's extension; "application/octet-stream" when unknown.
std::string_view asset_content_type(std::string_view path);

// A fresh copy of the file's bytes. A damaged stream fails the whole request.
Result<std::string> decompress_asset(const AssetEntry& entry);

// The application's front end, generated from the front end's build output.
const AssetTable& embedded_assets();

}  // namespace lumo::config
