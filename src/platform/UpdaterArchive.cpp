/*
 * Unpacks a gzip'd tar held in memory into a map from file name to content. gunzip() inflates the
 * whole input first, under the size limit, and read_tar_gz() then walks the result in 512-byte
 * blocks, using field() and octal() to read each header. The first problem found fails the whole
 * read, so a caller never gets part of the files.
 */
#include "platform/UpdaterArchive.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <optional>

namespace lumo::platform {

namespace {

constexpr std::size_t kBlock = 512;

Result<std::string> gunzip(std::string_view bytes, std::size_t limit) {
  z_stream stream{};
  // 16 + the largest window: gzip framing only.
  if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) return Error("the update couldn't be unpacked");
  std::string out;
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  int status = Z_OK;
  while (status != Z_STREAM_END) {
    std::size_t before = out.size();
    // Output grows by 256 KiB a round, then shrinks to what inflate wrote. The limit is tested
    // after each round, so the buffer passes it by one such piece at most.
    out.resize(before + 256 * 1024);
    stream.next_out = reinterpret_cast<Bytef*>(out.data() + before);
    stream.avail_out = static_cast<uInt>(out.size() - before);
    status = inflate(&stream, Z_NO_FLUSH);
    out.resize(out.size() - stream.avail_out);
    if (status == Z_STREAM_END) break;
    // Input used up with output room left means the stream stops before its end. With the output
    // full, inflate may still hold data, so another round is needed.
    if (status != Z_OK || out.size() > limit || (stream.avail_in == 0 && stream.avail_out != 0)) {
      inflateEnd(&stream);
      if (out.size() > limit) return Error("the update unpacks to more than it may");
      return Error(status == Z_OK || status == Z_BUF_ERROR ? "the update archive is cut short"
                                                          : "the update archive is damaged");
    }
  }
  inflateEnd(&stream);
  if (out.size() > limit) return Error("the update unpacks to more than it may");
  return out;
}

std::string_view field(std::string_view header, std::size_t at, std::size_t size) {
  std::string_view text = header.substr(at, size);
  return text.substr(0, std::min(text.size(), text.find('\0')));
}

// Spaces before the digits are skipped and one after them ends the number: " 644 " gives 6*64 +
// 4*8 + 4 = 420. A text without digits gives none rather than 0.
std::optional<std::uint64_t> octal(std::string_view text) {
  std::uint64_t value = 0;
  bool any = false;
  for (char c : text) {
    if (c == ' ') {
      if (any) break;
      continue;
    }
    if (c < '0' || c > '7') return std::nullopt;
    // The largest value let through, times 8 plus 7, is exactly UINT64_MAX, so the next step can't
    // wrap.
    if (value > (UINT64_MAX >> 3)) return std::nullopt;
    value = value * 8 + static_cast<std::uint64_t>(c - '0');
    any = true;
  }
  if (!any) return std::nullopt;
  return value;
}

}  // namespace

Result<std::map<std::string, std::string>> read_tar_gz(std::string_view bytes, std::size_t limit) {
  std::string tar = TRY(gunzip(bytes, limit));
  std::map<std::string, std::string> files;
  std::size_t at = 0;
  while (true) {
    if (at + kBlock > tar.size()) return Error("the update archive is cut short");
    std::string_view header = std::string_view(tar).substr(at, kBlock);
    if (std::all_of(header.begin(), header.end(), [](char c) { return c == '\0'; })) break;
    auto size = octal(field(header, 124, 12));
    if (!size) return Error("the update archive is damaged");
    char type = header[156];
    std::string name(field(header, 0, 100));
    // Only a ustar header has the prefix field, which holds the front of a long path: "a/b" and
    // "c" give "a/b/c".
    if (field(header, 257, 5) == "ustar") {
      std::string_view prefix = field(header, 345, 155);
      if (!prefix.empty()) name = std::string(prefix) + "/" + name;
    }
    at += kBlock;
    if (*size > tar.size() - at) return Error("the update archive is cut short");
    if (type == '0' || type == '\0') {
      while (name.starts_with("./")) name.erase(0, 2);
      if (!files.emplace(name, tar.substr(at, *size)).second) return Error("the update archive names a file twice");
    }
    // Content is padded to whole blocks: 600 bytes move on by 1024, 512 by 512, and 0 by nothing.
    // Entries of other types are stepped over the same way.
    at += (*size + kBlock - 1) / kBlock * kBlock;
  }
  return files;
}

}  // namespace lumo::platform
