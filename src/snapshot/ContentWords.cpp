#include "snapshot/ContentWords.h"

#include <algorithm>
#include <array>

namespace lumo::snapshot {

namespace {

constexpr std::size_t kShortestContentWord = 3;
// The words of one or two letters never get this far: the length rule drops them first.
constexpr std::array<std::string_view, 23> kStopWords = {
    "the", "a",    "an",     "to",  "in",   "on",  "of",  "and",    "for",    "with",   "it",     "that",
    "this", "one", "please", "can", "you",  "add", "make", "fix",   "run",    "update", "change",
};

}  // namespace

bool is_content_word(std::string_view word) {
  if (word.size() < kShortestContentWord) return false;
  return std::find(kStopWords.begin(), kStopWords.end(), word) == kStopWords.end();
}

}  // namespace lumo::snapshot
