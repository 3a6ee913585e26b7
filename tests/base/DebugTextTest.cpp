/*
 * Checks that append_debug_quoted adds a quoted, escaped copy of a text to the end of a string.
 */
#include "base/DebugText.h"

#include <gtest/gtest.h>

namespace lumo::base {
namespace {

TEST(DebugText, QuotesAndEscapesAsRustDebugDoes) {
  struct Row {
    std::string text;
    std::string expected;
  };
  const Row rows[] = {
      {"plain", R"("plain")"},
      {"say \"hi\"\\", R"("say \"hi\"\\")"},
      {"a\nb\rc\td", R"("a\nb\rc\td")"},
      {std::string("nul\0x", 5), R"("nul\0x")"},
      {"\x01\x1f\x7f", R"("\u{1}\u{1f}\u{7f}")"},
      {"caf\u00e9", "\"caf\u00e9\""},
  };
  for (const Row& row : rows) {
    std::string out = "x";
    append_debug_quoted(out, row.text);
    EXPECT_EQ(out, "x" + row.expected) << row.expected;
  }
}

}  // namespace
}  // namespace lumo::base
