#include "platform/ProjectKey.h"

#include "base/Digest.h"
#include "base/Text.h"
#include "platform/FileAccess.h"
#include "platform/PathText.h"

#include <cstdint>

namespace lumo::platform {

// Claude Code keeps a key up to this many characters whole.
constexpr std::size_t kClaudeKeyLimit = 200;

namespace {

bool is_ascii_alnum(char32_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// The UTF-16 code units of valid UTF-8 text, as the JavaScript strings Claude Code works on hold
// them: a character beyond U+FFFF is two units.
std::u16string claude_key_units(std::string_view text) {
  std::u16string units;
  units.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t c = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
    for (std::size_t k = 1; k < length && i + k < text.size(); ++k)
      c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    i += length;
    if (c > 0xFFFF) {
      c -= 0x10000;
      units.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      units.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      units.push_back(static_cast<char16_t>(c));
    }
  }
  return units;
}

// Java's String.hashCode over the units (h = 31 * h + unit, wrapping at 32 bits), made positive
// and written in base 36, as Claude Code suffixes a long key.
std::string java_hash_base36(const std::u16string& units) {
  std::uint32_t h = 0;
  for (char16_t unit : units) h = 31 * h + unit;
  const std::int64_t signed_hash = static_cast<std::int32_t>(h);
  std::uint64_t value = static_cast<std::uint64_t>(signed_hash < 0 ? -signed_hash : signed_hash);
  std::string digits;
  do {
    digits.insert(digits.begin(), "0123456789abcdefghijklmnopqrstuvwxyz"[value % 36]);
    value /= 36;
  } while (value != 0);
  return digits;
}

}  // namespace

std::string project_folder_key(std::string_view path) {
  // A file name need not be UTF-8 here; Claude Code reads such a path with U+FFFD in place of
  // each bad sequence, and so does this.
  const std::u16string units = claude_key_units(base::to_valid_utf8(strip_verbatim_prefix(path)));
  std::string key;
  key.reserve(units.size());
  for (char16_t unit : units) key.push_back(is_ascii_alnum(unit) ? static_cast<char>(unit) : '-');
  if (key.size() <= kClaudeKeyLimit) return key;
  key.resize(kClaudeKeyLimit);
  key += '-';
  key += java_hash_base36(units);
  return key;
}

std::string earlier_project_data_key(std::string_view canonical_path) {
  const std::string normalised = strip_verbatim_prefix(canonical_path);
  const bool utf8 = base::is_valid_utf8(normalised);
  std::string key;
  key.reserve(normalised.size());
  for (const char byte : normalised) {
    const auto c = static_cast<unsigned char>(byte);
    if (is_ascii_alnum(c))
      key.push_back(byte);
    else if (!utf8 || (c & 0xC0) != 0x80)
      key.push_back('-');
  }
  if (key.size() > kClaudeKeyLimit) {
    key.resize(kClaudeKeyLimit);
    const auto digest = base::sha256(normalised);
    key += '-';
    key += base::hex_lower(std::string_view(reinterpret_cast<const char*>(digest.data()), 8));
  }
  return key + "-" + base::sha256_hex(canonical_path).substr(0, 8);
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
