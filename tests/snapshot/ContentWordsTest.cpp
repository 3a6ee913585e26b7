// Short and common words say nothing about which chat a spoken request is for.
#include "snapshot/ContentWords.h"

#include <gtest/gtest.h>

namespace lumo::snapshot {
namespace {

TEST(ContentWords, ShortAndCommonWordsAreDropped) {
  struct Case {
    const char* word;
    bool content;
  } cases[] = {
      {"please", false}, {"pleased", true}, {"Please", true}, {"change", false}, {"update", false},
      {"login", true},   {"to", false},     {"a", false},     {"", false},       {"the", false},
      {"é", false},      {"日", true},      {"ab", false},    {"abc", true},     {"fix", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_content_word(c.word), c.content) << c.word;
}

}  // namespace
}  // namespace lumo::snapshot
