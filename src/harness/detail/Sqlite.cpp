/*
 * Builds the URI byte by byte: "/tmp/a#1" with mode "ro" becomes "file:/tmp/a%231?mode=ro".
 */
#include "harness/detail/Sqlite.h"

#include <fmt/format.h>

namespace lumo::harness::detail {

std::string sqlite_file_uri(const std::filesystem::path& path, std::string_view mode) {
  std::string uri = "file:";
  // Unsigned, so that a byte above 0x7F formats as two hex digits: "é" in UTF-8 gives %C3%A9.
  for (unsigned char c : path.string()) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
    if (plain)
      uri.push_back(static_cast<char>(c));
    else
      uri += fmt::format("%{:02X}", c);
  }
  uri += "?mode=";
  uri += mode;
  return uri;
}

}  // namespace lumo::harness::detail
