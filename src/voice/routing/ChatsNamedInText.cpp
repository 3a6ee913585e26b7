/*
 * Finds the chats a text mentions by comparing its words with the workspace part of each name. The
 * text is lowercased and split once; each name is then cut to its comparable part and tested
 * against those words, exactly or within one edit. Distances count UTF-8 characters, so one wrong
 * accented letter is one slip even though it takes several bytes.
 */
#include "voice/routing/ChatsNamedInText.h"

#include "base/Text.h"

#include <algorithm>
#include <cstddef>

namespace lumo::voice::routing {

namespace {

// The text's characters, one view each (a character begins at every byte that does not continue
// a UTF-8 sequence).
std::vector<std::string_view> characters(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (std::size_t at = 1; at <= text.size(); ++at) {
    // The test for the end comes first, so no byte past the text is read; it also closes the last
    // character.
    if (at == text.size() || (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80) {
      out.push_back(text.substr(start, at - start));
      start = at;
    }
  }
  return out;
}

// The fewest characters inserted, removed or replaced to turn one text into the other.
std::size_t edit_distance(std::string_view a, std::string_view b) {
  const std::vector<std::string_view> x = characters(a);
  const std::vector<std::string_view> y = characters(b);
  std::vector<std::size_t> row(y.size() + 1);
  for (std::size_t j = 0; j <= y.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= x.size(); ++i) {
    // One row serves as the whole table: before it is overwritten, row[j] is the distance for one
    // character less of x, and `diagonal` saves the value that row[j - 1] had.
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= y.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (x[i - 1] == y[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[y.size()];
}

}  // namespace

std::vector<std::string> chats_named_in_text(std::string_view text, const std::vector<std::string>& names) {
  std::vector<std::string> words;
  const std::string spaced = base::replace_non_alphanumeric(base::to_lower(text), ' ');
  for (std::string_view piece : base::split(spaced, ' '))
    if (base::scalar_count(piece) >= 4) words.emplace_back(piece);
  std::vector<std::string> named;
  for (const std::string& name : names) {
    std::string part = base::to_lower(std::string_view(name).substr(0, name.find('#')));
    // "shop/paris#2" has become "shop/paris" and now becomes "paris"; a name without a slash is
    // compared whole.
    if (const std::size_t slash = part.find('/'); slash != std::string::npos) part.erase(0, slash + 1);
    if (part == "root" || part == "main" || part == "default" || base::scalar_count(part) < 4) continue;
    const bool long_part = base::scalar_count(part) >= 5;
    const bool mentioned = std::any_of(words.begin(), words.end(), [&](const std::string& word) {
      // For "paris", "pari" is one edit away and counts; "pairs" is two away, since swapped
      // letters are two replacements.
      return word == part || (long_part && edit_distance(word, part) < 2);
    });
    if (mentioned && std::find(named.begin(), named.end(), name) == named.end()) named.push_back(name);
  }
  return named;
}

}  // namespace lumo::voice::routing
