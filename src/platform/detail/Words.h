// Splitting text at Unicode white space, as the shim and "#!" line readers do.
#pragma once

#include "base/Text.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::platform::detail {

// The byte length of the UTF-8 character at `at` (1 for a stray byte), never past the end.
inline std::size_t char_length_at(std::string_view text, std::size_t at) {
  unsigned char c = static_cast<unsigned char>(text[at]);
  std::size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
  return std::min(len, text.size() - at);
}

inline bool is_space_at(std::string_view text, std::size_t at, std::size_t& length) {
  length = char_length_at(text, at);
  return base::trim(text.substr(at, length)).empty();
}

// The pieces between runs of white space; no empty pieces.
inline std::vector<std::string> split_words(std::string_view text) {
  std::vector<std::string> words;
  std::string current;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t len = 0;
    if (is_space_at(text, i, len)) {
      if (!current.empty()) words.push_back(std::move(current));
      current.clear();
    } else {
      current.append(text.substr(i, len));
    }
    i += len;
  }
  if (!current.empty()) words.push_back(std::move(current));
  return words;
}

}  // namespace lumo::platform::detail
