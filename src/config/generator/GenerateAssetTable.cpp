// Build-time generator of an embedded asset table: compresses every file under a folder into
// one brotli stream each and writes a C++ source with the perfect-hash table of AssetTable.h.
//
//   lumo_asset_gen <folder> <output.cpp> <function>
//
// <function> is the qualified name of the accessor to define, e.g. lumo::config::embedded_assets.
#include "config/detail/AssetHash.h"

#include <algorithm>
#include <brotli/encode.h>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;
using lumo::config::detail::asset_bucket;
using lumo::config::detail::asset_hash;
using lumo::config::detail::asset_slot;

struct File {
  std::string key;  // "/" + path relative to the folder, with "/" separators
  std::string bytes;
  std::string compressed;
  std::uint64_t digest = 0;
};

bool read_file(const fs::path& path, std::string& out) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  char buffer[65536];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
    out.append(buffer, n);
  bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

bool compress(const std::string& in, std::string& out) {
  std::size_t size = BrotliEncoderMaxCompressedSize(in.size());
  if (size == 0) size = in.size() + 1024;
  out.resize(size);
  int mode = BROTLI_MODE_GENERIC;
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, static_cast<BrotliEncoderMode>(mode),
                             in.size(), reinterpret_cast<const std::uint8_t*>(in.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data())))
    return false;
  out.resize(size);
  return true;
}

struct Layout {
  std::uint64_t seed = 0;
  std::vector<std::uint32_t> displacements;
  std::vector<int> slot_of_file;  // per slot: the file index, or -1
};

// Hash and displace: buckets are placed largest first; each gets the first displacement that
// sends all its keys to free, distinct slots. A seed that leaves a bucket without one is retried.
bool find_layout(const std::vector<File>& files, Layout& layout) {
  std::uint32_t n = static_cast<std::uint32_t>(files.size());
  std::uint32_t slots = std::max<std::uint32_t>(1, n + n / 4 + 1);
  std::uint32_t buckets = std::max<std::uint32_t>(1, n / 3 + 1);
  for (std::uint64_t seed = 0; seed < 1000; ++seed) {
    std::vector<std::uint64_t> hashes(n);
    std::vector<std::vector<std::uint32_t>> members(buckets);
    for (std::uint32_t i = 0; i < n; ++i) {
      hashes[i] = asset_hash(files[i].key, seed);
      members[asset_bucket(hashes[i], buckets)].push_back(i);
    }
    std::vector<std::uint32_t> order(buckets);
    for (std::uint32_t b = 0; b < buckets; ++b)
      order[b] = b;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return members[a].size() > members[b].size(); });
    std::vector<int> taken(slots, -1);
    std::vector<std::uint32_t> displacements(buckets, 0);
    bool ok = true;
    for (std::uint32_t b : order) {
      if (members[b].empty()) continue;
      bool placed = false;
      for (std::uint32_t d = 0; d < (1u << 20) && !placed; ++d) {
        std::vector<std::uint32_t> chosen;
        bool fits = true;
        for (std::uint32_t i : members[b]) {
          std::uint32_t s = asset_slot(hashes[i], d, slots);
          if (taken[s] >= 0 || std::find(chosen.begin(), chosen.end(), s) != chosen.end()) {
            fits = false;
            break;
          }
          chosen.push_back(s);
        }
        if (!fits) continue;
        for (std::size_t k = 0; k < chosen.size(); ++k)
          taken[chosen[k]] = static_cast<int>(members[b][k]);
        displacements[b] = d;
        placed = true;
      }
      if (!placed) {
        ok = false;
        break;
      }
    }
    if (ok) {
      layout.seed = seed;
      layout.displacements = std::move(displacements);
      layout.slot_of_file = std::move(taken);
      return true;
    }
  }
  return false;
}

// A C++ string literal body: printable characters as they are, everything else as three-digit
// octal escapes (which never swallow a following digit).
void append_literal_bytes(std::string& out, std::string_view bytes) {
  std::size_t column = 0;
  out += "    \"";
  for (unsigned char c : bytes) {
    if (column >= 100) {
      out += "\"\n    \"";
      column = 0;
    }
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
      out += static_cast<char>(c);
      column += 1;
    } else {
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\%03o", c);
      out += escape;
      column += 4;
    }
  }
  out += "\"";
}

std::string escape_key(std::string_view key) {
  std::string out;
  for (char c : key) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: lumo_asset_gen <folder> <output.cpp> <function>\n");
    return 2;
  }
  fs::path root = argv[1];
  fs::path output = argv[2];
  std::string function = argv[3];
  std::size_t split = function.rfind("::");
  std::string ns = split == std::string::npos ? "" : function.substr(0, split);
  std::string name = split == std::string::npos ? function : function.substr(split + 2);

  std::vector<File> files;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    File file;
    file.key = "/" + fs::relative(it->path(), root, ec).generic_string();
    if (!read_file(it->path(), file.bytes)) {
      std::fprintf(stderr, "lumo_asset_gen: cannot read %s\n", it->path().c_str());
      return 1;
    }
    files.push_back(std::move(file));
  }
  if (ec) {
    std::fprintf(stderr, "lumo_asset_gen: cannot list %s: %s\n", root.c_str(), ec.message().c_str());
    return 1;
  }
  std::sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.key < b.key; });

  std::string blob;
  std::vector<std::size_t> offsets;
  for (File& file : files) {
    if (!compress(file.bytes, file.compressed)) {
      std::fprintf(stderr, "lumo_asset_gen: cannot compress %s\n", file.key.c_str());
      return 1;
    }
    file.digest = asset_hash(file.bytes, 0x6c756d6fu);
    offsets.push_back(blob.size());
    blob += file.compressed;
  }

  Layout layout;
  if (!find_layout(files, layout)) {
    std::fprintf(stderr, "lumo_asset_gen: no perfect hash found\n");
    return 1;
  }

  std::string out;
  out += "// Generated by lumo_asset_gen from the front end's build output; do not edit.\n";
  out += "#include \"config/AssetTable.h\"\n\n#include <cstdint>\n\nnamespace {\n\n";
  out += "constexpr unsigned char kBlob[" + std::to_string(blob.size() + 1) + "] =\n";
  append_literal_bytes(out, blob);
  out += ";\n\nconstexpr lumo::config::AssetEntry kSlots[] = {\n";
  for (int index : layout.slot_of_file) {
    if (index < 0) {
      out += "    {},\n";
      continue;
    }
    const File& file = files[static_cast<std::size_t>(index)];
    out += "    {\"" + escape_key(file.key) + "\", kBlob + " +
           std::to_string(offsets[static_cast<std::size_t>(index)]) + ", " +
           std::to_string(file.compressed.size()) + "u, " + std::to_string(file.bytes.size()) + "u, " +
           std::to_string(file.digest) + "ull},\n";
  }
  out += "};\n\nconstexpr std::uint32_t kDisplacements[] = {";
  for (std::size_t i = 0; i < layout.displacements.size(); ++i)
    out += (i ? ", " : "") + std::to_string(layout.displacements[i]) + "u";
  out += "};\n\n}  // namespace\n\n";
  if (!ns.empty()) out += "namespace " + ns + " {\n\n";
  out += "const lumo::config::AssetTable& " + name + "() {\n";
  out += "  static constexpr lumo::config::AssetTable kTable{kSlots, kDisplacements, " +
         std::to_string(layout.seed) + "ull, " + std::to_string(files.size()) + "u};\n  return kTable;\n}\n";
  if (!ns.empty()) out += "\n}  // namespace " + ns + "\n";

  // Written beside the target and renamed over it, so an interrupted run leaves no half file.
  fs::path temp = output;
  temp += ".tmp";
  std::FILE* f = std::fopen(temp.c_str(), "wb");
  if (!f || std::fwrite(out.data(), 1, out.size(), f) != out.size() || std::fclose(f) != 0) {
    std::fprintf(stderr, "lumo_asset_gen: cannot write %s\n", temp.c_str());
    return 1;
  }
  fs::rename(temp, output, ec);
  if (ec) {
    std::fprintf(stderr, "lumo_asset_gen: cannot write %s: %s\n", output.c_str(), ec.message().c_str());
    return 1;
  }
  return 0;
}
