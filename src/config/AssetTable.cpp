/*
 * Finds the embedded file that answers a request path, names its content type and unpacks it.
 * resolve_asset normalises the path in a stack buffer and tries candidates through
 * AssetTable::find, and decompress_asset turns the chosen entry into bytes. The tables are only
 * read, so lookups share no changing state.
 */
#include "config/AssetTable.h"

#include "base/Url.h"
#include "config/detail/AssetHash.h"

#include <fmt/format.h>

#include <array>
#include <brotli/decode.h>
#include <cstring>

namespace lumo::config {

namespace {

// Request paths longer than this name no asset; they are answered with the page.
constexpr std::size_t kMaxPath = 1024;
constexpr std::string_view kIndex = "/index.html";

}  // namespace

const AssetEntry* AssetTable::find(std::string_view path) const {
  // An empty table has no bucket or slot to index, so it must be answered before the hashing.
  if (slots.empty() || displacements.empty()) return nullptr;
  std::uint64_t h = detail::asset_hash(path, seed);
  std::uint32_t bucket = detail::asset_bucket(h, static_cast<std::uint32_t>(displacements.size()));
  const AssetEntry& entry =
      slots[detail::asset_slot(h, displacements[bucket], static_cast<std::uint32_t>(slots.size()))];
  // Every key lands on some slot, known or not, so the stored path decides. Free slots have an
  // empty path, which an empty key would otherwise equal.
  return entry.path == path && !entry.path.empty() ? &entry : nullptr;
}

const AssetEntry* resolve_asset(const AssetTable& table, std::string_view request_path) {
  if (!request_path.empty() && request_path.back() == '/') request_path.remove_suffix(1);
  // Room for the decoded path, a leading "/" and the longest suffix tried.
  std::array<char, kMaxPath + 16> buffer;
  // This also bounds the buffer: a leading "/", at most 1024 decoded bytes and the 11 of
  // "/index.html" make 1036, within its 1040.
  if (request_path.size() > kMaxPath) return table.find(kIndex);
  buffer[0] = '/';
  std::size_t length = 1;
  if (!request_path.empty()) {
    std::size_t decoded = base::percent_decode_into(request_path, buffer.data() + 1);
    // The decoded path keeps its own leading "/"; the one written above is dropped then.
    if (buffer[1] == '/') {
      // "/a%20b" is decoded to "/a b" from the second byte on, then moved down by one; the ranges
      // overlap, hence memmove.
      std::memmove(buffer.data(), buffer.data() + 1, decoded);
      length = decoded;
    } else {
      length = decoded + 1;
    }
  }
  std::string_view path(buffer.data(), length);
  if (path == "/") return table.find(kIndex);
  if (const AssetEntry* entry = table.find(path)) return entry;

  constexpr std::string_view kHtml = ".html";
  std::memcpy(buffer.data() + length, kHtml.data(), kHtml.size());
  if (const AssetEntry* entry = table.find(std::string_view(buffer.data(), length + kHtml.size())))
    return entry;

  // Written at the same offset as ".html", which it overwrites completely; the path before it is
  // untouched.
  std::memcpy(buffer.data() + length, kIndex.data(), kIndex.size());
  if (const AssetEntry* entry = table.find(std::string_view(buffer.data(), length + kIndex.size())))
    return entry;

  return table.find(kIndex);
}

std::string_view asset_content_type(std::string_view path) {
  struct Type {
    std::string_view extension;
    std::string_view type;
  };
  static constexpr Type kTypes[] = {
      {".html", "text/html"},    {".js", "text/javascript"},    {".mjs", "text/javascript"},
      {".css", "text/css"},      {".json", "application/json"}, {".txt", "text/plain"},
      {".svg", "image/svg+xml"}, {".png", "image/png"},         {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},   {".gif", "image/gif"},         {".webp", "image/webp"},
      {".ico", "image/x-icon"},  {".wasm", "application/wasm"},
  };
  std::size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // The dot is part of each extension, so "a.json" can't pass for ".js" and the order is free. A
  // file named just ".png" has no extension here.
  for (const Type& type : kTypes)
    if (name.ends_with(type.extension) && name.size() > type.extension.size()) return type.type;
  return "application/octet-stream";
}

Result<std::string> decompress_asset(const AssetEntry& entry) {
  std::string out(entry.size, '\0');
  // Goes in as the room available and comes back as the bytes written. A longer stream fails to
  // decode, and a shorter one fails the size comparison.
  std::size_t out_size = out.size();
  BrotliDecoderResult result = BrotliDecoderDecompress(entry.compressed_size, entry.data, &out_size,
                                                       reinterpret_cast<std::uint8_t*>(out.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || out_size != entry.size)
    return Error(fmt::format("the embedded file {} is damaged", entry.path), base::ErrorKind::InvalidData);
  return out;
}

}  // namespace lumo::config
