// An agent's Markdown reply as the HTML of an exported web page: paragraphs with line breaks,
// headings (two levels down, the page's title being the first), lists, block quotes, rules,
// tables, code blocks and spans, emphasis and links. Raw HTML in the reply shows as the text it
// is; only web and mail links are links, and no image is loaded.
#pragma once

#include <string>
#include <string_view>

namespace lumo::commands {

std::string export_markdown_html(std::string_view markdown);

}  // namespace lumo::commands
