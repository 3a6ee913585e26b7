/*
 * Decodes percent-encoded text, encodes single path segments, looks up query values and checks web
 * addresses. One byte-wise loop serves all the decoding, with a flag for whether "+" becomes a
 * space. The address check first scans the whole text scalar by scalar, then cuts out the
 * authority and tests its port and host. No state is kept between calls.
 */
#include "base/Url.h"

#include "base/Text.h"

namespace lumo::base {

namespace {

enum class Plus { Kept, Space };

// Writes never get ahead of reads, so `out` needs at most text.size() bytes. "%41" gives 4 * 16 +
// 1 = 65, an "A". Decoded bytes are not scanned again: "%2541" gives "%41".
std::size_t decode(std::string_view text, char* out, Plus plus) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%' && i + 2 < text.size()) {
      int hi = hex_digit_value(text[i + 1]), lo = hex_digit_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out[n++] = static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out[n++] = c == '+' && plus == Plus::Space ? ' ' : c;
  }
  return n;
}

std::string decode(std::string_view text, Plus plus) {
  std::string out(text.size(), '\0');
  out.resize(decode(text, out.data(), plus));
  return out;
}

// The next scalar of valid UTF-8 text at `i`, moving `i` past it.
char32_t next_scalar(std::string_view text, std::size_t& i) {
  const auto lead = static_cast<unsigned char>(text[i]);
  // The lead byte alone sets the length and the bytes after it are read without a bounds check,
  // hence the need for valid text. U+00A0 is C2 A0: 0x02 << 6 | 0x20 = 0xA0.
  const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  char32_t value = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
  for (std::size_t k = 1; k < length; ++k)
    value = (value << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
  i += length;
  return value;
}

// Characters that show as nothing or as a gap, or change how the text around them reads.
bool is_space_or_control(char32_t c) {
  if (c <= 0x20 || (c >= 0x7F && c <= 0xA0)) return true;
  if (c == 0x1680 || c == 0x180E || (c >= 0x2000 && c <= 0x200F) || (c >= 0x2028 && c <= 0x202F)) return true;
  if ((c >= 0x205F && c <= 0x206F) || c == 0x3000 || c == 0xFEFF) return true;
  return false;
}

bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool is_host(std::string_view host) {
  if (host.empty()) return false;
  if (host.front() == '[') {
    // Four characters are the least, as in "[::]".
    if (host.size() < 4 || host.back() != ']') return false;
    for (char c : host.substr(1, host.size() - 2))
      if (!(hex_digit_value(c) >= 0 || c == ':' || c == '.')) return false;
    return true;
  }
  if (host.front() == '.' || host.front() == '-') return false;
  for (char c : host) {
    const bool beyond_ascii = static_cast<unsigned char>(c) >= 0x80;
    if (!(beyond_ascii || is_ascii_alnum(c) || c == '-' || c == '.' || c == '_')) return false;
  }
  return true;
}

bool is_port(std::string_view port) {
  // At most five digits keep the value within 99999, so the sum can't overflow before the range
  // test.
  if (port.empty() || port.size() > 5) return false;
  unsigned value = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value >= 1 && value <= 65535;
}

}  // namespace

bool is_web_url(std::string_view text) {
  std::string_view rest;
  if (text.starts_with("https://"))
    rest = text.substr(8);
  else if (text.starts_with("http://"))
    rest = text.substr(7);
  else
    return false;
  if (!is_valid_utf8(text)) return false;
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    // next_scalar moves `i` past `c`, so the "%" test below finds its two digits at `i` and `i +
    // 1`.
    if (is_space_or_control(next_scalar(text, i)) || c == '\\') return false;
    if (c == '%' &&
        !(i + 1 < text.size() && hex_digit_value(text[i]) >= 0 && hex_digit_value(text[i + 1]) >= 0))
      return false;
  }
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  // The last "@" ends the user part: "a@b@c" has the host "c".
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos)
    authority.remove_prefix(at + 1);
  std::string_view host = authority;
  const std::size_t colon = authority.rfind(':');
  // A colon inside brackets belongs to the address: "[::1]" has no port, while in "[::1]:80" the
  // last colon comes after the "]".
  if (colon != std::string_view::npos && (authority.front() != '[' || colon > authority.rfind(']'))) {
    if (!is_port(authority.substr(colon + 1))) return false;
    host = authority.substr(0, colon);
  }
  return is_host(host);
}

std::string percent_encode_segment(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  encoded.reserve(text.size());
  for (const char c : text) {
    // Unsigned, so that a byte from 0x80 up gives a table index of 8 to 15, not a negative one: C3
    // becomes "%C3".
    const auto byte = static_cast<unsigned char>(c);
    // A segment of dots alone would name the folder itself or its parent.
    const bool dots_only = text == "." || text == "..";
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                       (c == '.' && !dots_only) || c == '_' || c == '~';
    if (plain) {
      encoded += c;
    } else {
      encoded += '%';
      encoded += kHex[byte >> 4];
      encoded += kHex[byte & 0x0F];
    }
  }
  return encoded;
}

std::string percent_decode(std::string_view text) {
  return decode(text, Plus::Kept);
}

std::size_t percent_decode_into(std::string_view text, char* out) {
  return decode(text, out, Plus::Kept);
}

std::string query_decode(std::string_view text) {
  return decode(text, Plus::Space);
}

std::optional<std::string> query_value(std::string_view query, std::string_view name) {
  while (!query.empty()) {
    std::size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    std::size_t eq = pair.find('=');
    // The query is split before anything is decoded, so a "%26" or "%3D" in a value can't end it
    // or start another.
    if (pair.substr(0, eq) == name)
      return eq == std::string_view::npos ? std::string() : query_decode(pair.substr(eq + 1));
    // Without this, npos + 1 would wrap to 0, nothing would be removed and the loop would never
    // end.
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

}  // namespace lumo::base
