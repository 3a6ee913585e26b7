/*
 * Checks the text ids of agents in both directions and their use as JSON strings.
 * harness_id_from_text accepts only the exact id, while parse_harness_id also accepts a display
 * name; the JSON reader rejects unknown names with a position.
 */
#include "records/HarnessId.h"

#include "Matchers.h"
#include "records/RecordReader.h"
#include "records/RecordWriter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace lumo::records {
namespace {

using lumo::testing::FailsWith;
using lumo::testing::HasValue;

TEST(HarnessId, TextIdsInOrderAndBack) {
  std::vector<std::string_view> texts;
  for (HarnessId id : kHarnessIds) {
    texts.push_back(harness_id_text(id));
    EXPECT_EQ(harness_id_from_text(harness_id_text(id)), id);
  }
  EXPECT_THAT(texts, ::testing::ElementsAre("claude", "codex", "gemini", "opencode", "cursor", "pi"));
  using namespace std::string_view_literals;
  // The sv suffix keeps the embedded NUL, so "pi\0" is three characters long and must not match
  // "pi". PrintToString makes such characters visible in a failure.
  for (std::string_view other : {"Claude"sv, "antigravity"sv, ""sv, " pi"sv, "pi "sv, "pi\0"sv, "p"sv,
                                 "cursor-agent"sv, "../claude"sv})
    EXPECT_EQ(harness_id_from_text(other), std::nullopt) << ::testing::PrintToString(other);
  // Texts that only name an agent also take the name it is shown by.
  EXPECT_EQ(parse_harness_id("antigravity"), HarnessId::Gemini);
  EXPECT_EQ(parse_harness_id("pi"), HarnessId::Pi);
  EXPECT_EQ(parse_harness_id("Antigravity"), std::nullopt);
}

TEST(HarnessId, JsonFormIsTheTextId) {
  EXPECT_EQ(to_json_text(std::vector<HarnessId>{HarnessId::Gemini, HarnessId::OpenCode}),
            R"(["gemini","opencode"])");
  EXPECT_THAT(read_json<HarnessId>(R"("cursor")"), HasValue(HarnessId::Cursor));
  // Matching is case sensitive. Column 8 is the closing quote, where the reader has consumed the
  // whole string.
  EXPECT_THAT(read_json<HarnessId>(R"("Cursor")"), FailsWith("unknown agent \"Cursor\" at line 1, column 8"));
  EXPECT_THAT(read_json<HarnessId>("3"), FailsWith("expected a string, found 3 at line 1, column 1"));
}

}  // namespace
}  // namespace lumo::records
