/*
 * Checks that push_unique appends a name only when no byte-equal one is there: first-seen order
 * stays, and .env and .ENV both remain.
 */
#include "workspace/detail/TextParts.h"

#include <gtest/gtest.h>

namespace lumo::workspace::detail {
namespace {

TEST(TextPartsTest, ListsWithoutRepeatsCompareByteForByte) {
  std::vector<std::string> names;
  push_unique(names, ".env");
  push_unique(names, "node_modules");
  push_unique(names, ".env");
  push_unique(names, ".ENV");
  EXPECT_EQ(names, (std::vector<std::string>{".env", "node_modules", ".ENV"}));
}

}  // namespace
}  // namespace lumo::workspace::detail
