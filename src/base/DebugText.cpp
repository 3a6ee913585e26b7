/*
 * Copies the text byte by byte between quotes, replacing the bytes that need an escape.
 */
#include "base/DebugText.h"

#include <fmt/format.h>

namespace lumo::base {

void append_debug_quoted(std::string& out, std::string_view text) {
  out.push_back('"');
  // Unsigned, so bytes of multi-byte characters compare as 0x80 and above; as negative values they
  // would pass the test below 0x20.
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7f)
          out += fmt::format("\\u{{{:x}}}", c);
        else
          out.push_back(static_cast<char>(c));
    }
  }
  out.push_back('"');
}

}  // namespace lumo::base
