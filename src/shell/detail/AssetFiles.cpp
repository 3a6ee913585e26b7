#include "shell/detail/AssetFiles.h"

#include "base/Log.h"
#include "base/Text.h"
#include "base/Url.h"
#include "config/AssetScope.h"
#include "platform/FileAccess.h"
#include "platform/FileReading.h"

#include <fmt/format.h>

#include <array>
#include <system_error>

namespace lumo::shell::detail {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 9> kImageExtensions = {".png",  ".jpg", ".jpeg", ".gif", ".webp",
                                                              ".heic", ".tif", ".tiff", ".bmp"};
// Enough of the file to know its type.
constexpr std::size_t kHeadSize = 16;

bool has_image_extension(const fs::path& path) {
  const std::string extension = base::ascii_lower(path.extension().string());
  for (std::string_view known : kImageExtensions)
    if (extension == known) return true;
  return false;
}

bool inside(const fs::path& path, const fs::path& folder) {
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
    if (f->empty()) continue;  // the empty last part of a folder written with a trailing slash
    if (p == path.end() || *p != *f) return false;
  }
  return true;
}

PageAnswer not_found() {
  PageAnswer answer;
  answer.status = 404;
  answer.set("Content-Type", "text/plain; charset=utf-8");
  answer.set("Cache-Control", "no-store");
  answer.body = "no such picture\n";
  return answer;
}

// The file's bytes when the rules allow it, else the reason for the log.
Result<std::pair<std::string, std::string_view>> read_allowed(std::string_view encoded,
                                                              const AssetFileRules& rules) {
  if (!rules.scope) return Error("no files are served");
  const std::string decoded = base::percent_decode(encoded);
  // The system would read such a path only up to its first NUL.
  if (decoded.find('\0') != std::string::npos) return Error("a path with a NUL");
  const fs::path given(decoded);
  if (!given.is_absolute()) return Error("not an absolute path");
  for (const fs::path& part : given)
    if (part == "." || part == "..") return Error("a path with . or .. parts");
  if (!has_image_extension(given)) return Error("not a picture's name");
  if (!rules.scope->allows(given)) return Error("outside the asset scope");
  std::error_code ec;
  const fs::path real = fs::canonical(given, ec);
  if (ec) return Error::from_error_code(ec.message(), ec);
  // The path as it resolves must be allowed too, so a link can't lead out of the scope.
  if (real != given && (!rules.scope->allows(real) || !has_image_extension(real)))
    return Error("a link that leads out of the asset scope");
  for (const fs::path& folder : rules.refused)
    if (inside(real, folder) || inside(given, folder)) return Error("inside a refused folder");
  // Opened without waiting and looked at through the descriptor: a FIFO or a device with a
  // picture's name is refused before anything is read, and never holds the server.
  auto file = platform::open_read_regular(real);
  if (!file)
    return Error(file.error().kind() == base::ErrorKind::InvalidData ? "not a regular file"
                                                                     : file.error().message());
  auto meta = platform::file_metadata(*file);
  if (!meta || meta->kind != platform::FileKind::Regular) return Error("not a regular file");
  if (meta->size > rules.size_limit) return Error("too big");
  std::string bytes(static_cast<std::size_t>(meta->size), '\0');
  std::size_t got = TRY(platform::read_at(*file, 0, bytes.data(), bytes.size()));
  bytes.resize(got);
  const std::string_view type = sniff_image_type(std::string_view(bytes).substr(0, kHeadSize));
  if (type.empty()) return Error("its content is no picture");
  return std::pair{std::move(bytes), type};
}

}  // namespace

std::string_view sniff_image_type(std::string_view head) {
  using namespace std::string_view_literals;
  if (head.starts_with("\x89PNG\r\n\x1a\n"sv)) return "image/png";
  if (head.starts_with("\xff\xd8\xff"sv)) return "image/jpeg";
  if (head.starts_with("GIF87a") || head.starts_with("GIF89a")) return "image/gif";
  if (head.size() >= 12 && head.starts_with("RIFF") && head.substr(8, 4) == "WEBP") return "image/webp";
  if (head.starts_with("BM")) return "image/bmp";
  if (head.starts_with("II*\0"sv) || head.starts_with("MM\0*"sv)) return "image/tiff";
  if (head.size() >= 12 && head.substr(4, 4) == "ftyp") {
    const std::string_view brand = head.substr(8, 4);
    for (std::string_view heic : {"heic", "heix", "hevc", "hevx", "heim", "heis", "mif1", "msf1"})
      if (brand == heic) return "image/heic";
  }
  return {};
}

PageAnswer answer_asset_file(std::string_view encoded, const AssetFileRules& rules, base::Logger* log) {
  auto read = read_allowed(encoded, rules);
  if (!read) {
    if (log) log->line(fmt::format("[shell] picture refused: {}", read.error().message()));
    return not_found();
  }
  PageAnswer answer;
  answer.set("Content-Type", std::string(read->second));
  answer.set("X-Content-Type-Options", "nosniff");
  answer.set("Content-Security-Policy", "default-src 'none'; sandbox");
  answer.set("Cache-Control", "no-cache");
  answer.body = std::move(read->first);
  return answer;
}

}  // namespace lumo::shell::detail
