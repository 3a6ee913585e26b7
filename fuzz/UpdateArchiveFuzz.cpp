// The application's update download, once its signature held: "<version>\n" and then the gzip'd
// tar archive, unpacked as the update's install unpacks it, into a scratch folder standing for
// the temporary folder. The version is the release document's, which the signature does not
// cover. An archive that is not gzip'd is taken as the tar inside one and gzip'd first, so that
// changes to its bytes reach the tar headers (changed gzip bytes mostly break the stream).
// A download that unpacks must give its files as they were: written into an archive again, they
// read back the same, and a limit below what they hold refuses them. The unpacked update goes into
// one new folder right inside the temporary folder, whatever the version says, holding exactly the
// two files of the archive; a refused one leaves nothing behind.
#include "FuzzKit.h"
#include "backend/UpdateInstall.h"
#include "platform/UpdaterArchive.h"

#include <zlib.h>

#include <fstream>
#include <iterator>
#include <numeric>

using namespace lumo;

namespace {

using Files = std::map<std::string, std::string>;

void put_field(std::string& header, std::size_t at, std::size_t size, std::string_view text) {
  header.replace(at, std::min(size, text.size()), text.substr(0, size));
}

// A ustar header block for a regular file; false when the name fits no header.
bool ustar_header(std::string& out, const std::string& name, std::size_t size) {
  std::string header(512, '\0');
  std::string_view prefix;
  std::string_view rest = name;
  if (name.size() > 100) {
    // Cut at a "/" that leaves at most 155 bytes before it and 1 to 100 after it.
    const std::size_t cut = name.rfind('/', 155);
    if (cut == std::string::npos || name.size() - cut - 1 > 100 || cut + 1 == name.size()) return false;
    prefix = std::string_view(name).substr(0, cut);
    rest = std::string_view(name).substr(cut + 1);
  }
  put_field(header, 0, 100, rest);
  put_field(header, 100, 8, "0000644");
  put_field(header, 108, 8, "0000000");
  put_field(header, 116, 8, "0000000");
  char octal[13];
  std::snprintf(octal, sizeof octal, "%011zo", size);
  put_field(header, 124, 12, octal);
  put_field(header, 136, 12, "14707336040");
  header.replace(148, 8, 8, ' ');
  header[156] = '0';
  put_field(header, 257, 6, std::string_view("ustar\0", 6));
  put_field(header, 263, 2, "00");
  put_field(header, 345, 155, prefix);
  unsigned sum = std::accumulate(header.begin(), header.end(), 0u,
                                 [](unsigned s, char c) { return s + static_cast<unsigned char>(c); });
  std::snprintf(octal, sizeof octal, "%06o", sum);
  put_field(header, 148, 7, octal);
  out += header;
  return true;
}

std::optional<std::string> gzip(std::string tar) {
  z_stream stream{};
  if (deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) return std::nullopt;
  std::string out(deflateBound(&stream, tar.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(tar.data());
  stream.avail_in = static_cast<uInt>(tar.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int status = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  if (status != Z_STREAM_END) return std::nullopt;
  return out;
}

std::optional<std::string> tar_gz(const Files& files) {
  std::string tar;
  for (const auto& [name, content] : files) {
    if (!ustar_header(tar, name, content.size())) return std::nullopt;
    tar += content;
    tar.append((512 - content.size() % 512) % 512, '\0');
  }
  tar.append(1024, '\0');
  return gzip(std::move(tar));
}

std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::size_t entries_in(const std::filesystem::path& folder) {
  std::error_code ec;
  return static_cast<std::size_t>(
      std::distance(std::filesystem::directory_iterator(folder, ec), std::filesystem::directory_iterator()));
}

void check_install(std::string_view version, std::string_view archive, const Result<Files>& files) {
  // Made once: every input leaves it empty, which is checked.
  static const std::filesystem::path temp = fuzz::Scratch::fresh("temp");
  const Result<std::filesystem::path> folder = backend::write_installer_file(archive, version, temp);
  if (!folder) {
    FUZZ_CHECK(entries_in(temp) == 0, "a refused update left something in the temporary folder");
    return;
  }
  FUZZ_CHECK(files.has_value(), "an update was unpacked from an archive that doesn't read");
  FUZZ_CHECK(folder->parent_path() == temp, "the update was unpacked outside the temporary folder: " + folder->string());
  FUZZ_CHECK(folder->filename().string().starts_with("Lumo-"), "the update's folder is misnamed: " + folder->string());
  FUZZ_CHECK(entries_in(temp) == 1, "the update made more than its one folder in the temporary folder");
  FUZZ_CHECK(entries_in(*folder) == 2, "the update's folder holds other than its two files");
  for (std::string_view name : {backend::kProgramFileName, backend::kShellLibraryName}) {
    const std::string wanted = files->at(std::string(name));
    FUZZ_CHECK(wanted.starts_with("\x7f" "ELF"), "a file that is no program was unpacked: " + std::string(name));
    FUZZ_CHECK(read_all(*folder / name) == wanted, "an unpacked file differs from the archive's: " + std::string(name));
  }
  backend::remove_unpacked_update(*folder);
  FUZZ_CHECK(entries_in(temp) == 0, "the unpacked update was not removed");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t feed = input.find('\n');
  if (feed == std::string_view::npos) return 0;
  const std::string_view version = input.substr(0, feed);
  std::string archive(input.substr(feed + 1));
  if (!archive.starts_with("\x1f\x8b")) {
    std::optional<std::string> packed = gzip(archive);
    if (!packed) return 0;
    archive = std::move(*packed);
  }

  const Result<Files> files = platform::read_tar_gz(archive);
  if (files) {
    std::size_t total = 0;
    for (const auto& [name, content] : *files) {
      FUZZ_CHECK(!name.starts_with("./"), "a name kept its \"./\": " + name);
      total += content.size();
    }
    if (total > 0)
      FUZZ_CHECK(!platform::read_tar_gz(archive, total - 1), "an archive unpacked to more than its limit");
    if (const std::optional<std::string> again = tar_gz(*files)) {
      const Result<Files> reread = platform::read_tar_gz(*again);
      FUZZ_CHECK(reread && *reread == *files, "the files read differently from an archive written of them");
    }
  }
  check_install(version, archive, files);
  return 0;
}
