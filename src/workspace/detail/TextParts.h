// Small text steps the workspace files share: texts trimmed of given characters and lists of texts
// without repeats.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::workspace::detail {

// The text without any of `chars` at either end.
inline std::string_view trim_chars(std::string_view text, std::string_view chars) {
  while (!text.empty() && chars.find(text.front()) != std::string_view::npos)
    text.remove_prefix(1);
  while (!text.empty() && chars.find(text.back()) != std::string_view::npos)
    text.remove_suffix(1);
  return text;
}

// Appends the text unless the list already holds it, byte for byte.
inline void push_unique(std::vector<std::string>& list, std::string_view text) {
  if (std::find(list.begin(), list.end(), text) == list.end()) list.emplace_back(text);
}

}  // namespace lumo::workspace::detail
