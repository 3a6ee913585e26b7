/*
 * Copies text byte by byte, swapping HTML's special characters for entities; UTF-8 sequences pass
 * unchanged because none of their bytes matches a case.
 */
#include "base/HtmlEscape.h"

namespace lumo::base {

void append_html_escaped(std::string& out, std::string_view text, HtmlQuotes quotes) {
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"':
        if (quotes == HtmlQuotes::Kept) out += c;
        else out += "&quot;";
        break;
      case '\'':
        if (quotes == HtmlQuotes::Both) out += "&#39;";
        else out += c;
        break;
      default: out += c;
    }
  }
}

std::string html_escaped(std::string_view text, HtmlQuotes quotes) {
  std::string out;
  // A lower bound: each escape grows the text, as "<" becomes four bytes.
  out.reserve(text.size());
  append_html_escaped(out, text, quotes);
  return out;
}

}  // namespace lumo::base
