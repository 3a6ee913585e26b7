/*
 * Converts between "file:" URLs and paths as pure text work, without touching the file system.
 * file_url_to_path cuts the URL into host and path while both are still percent-encoded, then
 * windows_path or posix_path decodes the parts and applies the rules of its style. The order
 * matters: encoded separators are refused before decoding, and ".." steps are looked for after it,
 * so "%2e%2e" is found as well.
 */
#include "platform/ShellServices.h"

#include "base/Text.h"
#include "base/Url.h"

namespace lumo::platform {

namespace {

// A part of a "file:" URL, percent-decoded; nullopt unless the bytes are valid UTF-8.
std::optional<std::string> decode_utf8(std::string_view text) {
  std::string out = base::percent_decode(text);
  if (!base::is_valid_utf8(out)) return std::nullopt;
  return out;
}

bool is_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

std::string_view without_leading(std::string_view text, char c) {
  while (text.starts_with(c))
    text.remove_prefix(1);
  return text;
}

// Whether one of the path's steps, split at `separator`, is "..".
bool has_parent_step(std::string_view path, char separator) {
  while (true) {
    std::size_t at = path.find(separator);
    // Only a whole step counts, so "a..b" passes. The test comes before the end check so that the
    // last step is looked at too.
    if (path.substr(0, at) == "..") return true;
    if (at == std::string_view::npos) return false;
    path.remove_prefix(at + 1);
  }
}

std::optional<std::string> windows_path(std::string_view host_text, std::string_view path_text) {
  auto path = decode_utf8(path_text);
  auto host = decode_utf8(host_text);
  if (!path || !host) return std::nullopt;
  for (char& c : *path)
    if (c == '/') c = '\\';
  // The host is tested as well, because it becomes the first part of a server path.
  if (has_parent_step(*path, '\\') || *host == "..") return std::nullopt;

  std::string result;
  std::string joined = *host + *path;
  bool drive_host = host->size() == 2 && is_letter(joined[0]) && (joined[1] == ':' || joined[1] == '|') &&
                    (joined.size() == 2 || joined[2] == '\\');
  if (drive_host) {
    result = std::string(1, joined[0]) + ":" + joined.substr(2);
  } else if (!host->empty() && base::ascii_lower(*host) != "localhost") {
    result = "\\\\" + *host + "\\" + std::string(without_leading(*path, '\\'));
  } else {
    std::string_view p = *path;
    if (p.empty()) return std::nullopt;
    if (p.starts_with("\\\\")) {
      std::string_view bare = without_leading(p, '\\');
      if (bare.empty()) return std::nullopt;
      result = "\\\\" + std::string(bare);
    } else if (p.size() >= 3 && p[0] == '\\' && is_letter(p[1]) && (p[2] == ':' || p[2] == '|') &&
               (p.size() == 3 || p[3] == '\\')) {
      result = std::string(1, p[1]) + ":" + std::string(p.substr(3));
    } else {
      return std::nullopt;
    }
  }
  while (!result.empty() && result.back() == '\\')
    result.pop_back();
  // Trimming turned "C:\" into "C:", which Windows reads as the current folder of that drive, so
  // the root gets its backslash back.
  if (result.size() == 2 && is_letter(result[0]) && result[1] == ':') result.push_back('\\');
  return result;
}

std::optional<std::string> posix_path(std::string_view host_text, std::string_view path_text) {
  auto host = decode_utf8(host_text);
  auto path = decode_utf8(path_text);
  if (!host || !path) return std::nullopt;
  if (!host->empty() && base::ascii_lower(*host) != "localhost") return std::nullopt;
  if (!path->starts_with('/')) return std::nullopt;
  if (has_parent_step(*path, '/')) return std::nullopt;
  std::string result = *path;
  // The size test keeps the root "/" from becoming empty.
  while (result.size() > 1 && result.back() == '/')
    result.pop_back();
  return result;
}

}  // namespace

std::optional<std::string> file_url_to_path(std::string_view url, PathStyle style) {
  constexpr std::string_view kScheme = "file://";
  if (url.size() < kScheme.size() || base::ascii_lower(url.substr(0, kScheme.size())) != kScheme)
    return std::nullopt;
  std::string_view rest = url.substr(kScheme.size());
  // A "?" or "#" that belongs to a file name must arrive encoded, or the name ends there.
  rest = rest.substr(0, rest.find_first_of("?#"));
  std::string lower = base::ascii_lower(rest);
  if (lower.find("%2f") != std::string::npos || lower.find("%5c") != std::string::npos) return std::nullopt;
  std::size_t slash = rest.find('/');
  std::string_view host = rest.substr(0, slash);
  std::string_view path = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  return style == PathStyle::Windows ? windows_path(host, path) : posix_path(host, path);
}

std::string path_to_file_url(const std::filesystem::path& path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string url = "file://";
  // Goes byte by byte, so "é" in UTF-8 gives "%C3%A9". The bytes are unsigned because a negative
  // char would index outside kHex.
  for (unsigned char c : path.string()) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                 c == '.' || c == '_' || c == '~' || c == '/';
    if (plain) {
      url.push_back(static_cast<char>(c));
    } else {
      url.push_back('%');
      url.push_back(kHex[c >> 4]);
      url.push_back(kHex[c & 0xF]);
    }
  }
  return url;
}

}  // namespace lumo::platform
