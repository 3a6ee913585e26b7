#include "platform/ProjectKey.h"

#include "base/Digest.h"
#include "base/Text.h"
#include "platform/FileAccess.h"
#include "platform/PathText.h"

namespace lumo::platform {

static bool is_ascii_alnum(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

std::string project_folder_key(std::string_view path) {
  std::string normalised = strip_verbatim_prefix(path);
  // One "-" per character: per code point for UTF-8 text, per byte for anything else (Linux
  // file names need not be UTF-8), so the key of a given path never changes.
  bool utf8 = base::is_valid_utf8(normalised);
  std::string key;
  key.reserve(normalised.size());
  for (unsigned char c : normalised) {
    if (is_ascii_alnum(c))
      key.push_back(static_cast<char>(c));
    else if (!utf8 || (c & 0xC0) != 0x80)
      key.push_back('-');
  }
  if (key.size() <= 200) return key;
  key.resize(200);
  auto digest = base::sha256(normalised);
  key += '-';
  key += base::hex_lower(std::string_view(reinterpret_cast<const char*>(digest.data()), 8));
  return key;
}

std::string project_data_key(std::string_view canonical_path) {
  return project_folder_key(canonical_path) + "-" + base::sha256_hex(canonical_path).substr(0, 8);
}

std::optional<std::string> claude_project_key(std::string_view project_path) {
  auto canonical = canonical_path(std::filesystem::path(project_path));
  if (!canonical) return std::nullopt;
  return project_folder_key(canonical->string());
}

std::optional<std::filesystem::path> claude_project_dir(const std::optional<std::filesystem::path>& home,
                                                        std::string_view project_path) {
  if (!home) return std::nullopt;
  auto key = claude_project_key(project_path);
  if (!key) return std::nullopt;
  return *home / ".claude" / "projects" / *key;
}

}  // namespace lumo::platform
