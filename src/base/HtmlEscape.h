// Text escaped for a web page.
#pragma once

#include <string>
#include <string_view>

namespace lumo::base {

// Text for a web page: & < > escaped always; " as well for an attribute's value, and " and ' for
// text that may land in either.
enum class HtmlQuotes { Kept, Double, Both };
void append_html_escaped(std::string& out, std::string_view text, HtmlQuotes quotes = HtmlQuotes::Kept);
std::string html_escaped(std::string_view text, HtmlQuotes quotes = HtmlQuotes::Kept);

}  // namespace lumo::base
