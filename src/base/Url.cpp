#include "base/Url.h"

#include "base/Text.h"

namespace lumo::base {

namespace {

enum class Plus { Kept, Space };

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

}  // namespace

std::string percent_encode_segment(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  encoded.reserve(text.size());
  for (const char c : text) {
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
    if (pair.substr(0, eq) == name)
      return eq == std::string_view::npos ? std::string() : query_decode(pair.substr(eq + 1));
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

}  // namespace lumo::base
