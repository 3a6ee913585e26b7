/*
 * Pins down how version texts are read and compared, and how the note about a switched chat is
 * worded. These are plain functions from text to result, with no shared state.
 */
#include "harness/ChatSwitchNote.h"
#include "harness/models/ClaudeVersions.h"
#include "harness/registry/VersionText.h"

#include <gtest/gtest.h>

namespace lumo::harness {
namespace {

// A part that is not a plain number counts as 0 and the others are still read: "v1.2.3" gives 0,
// 2, 3. One plus sign is accepted, two are not; 4294967296 does not fit in 32 bits and gives 0; a
// fourth part is ignored.
TEST(VersionTextTest, ParseVersionReadsThreeNumbersAndNothingElse) {
  struct Case {
    std::string_view text;
    VersionTriple expected;
  };
  const Case cases[] = {
      {"2.1.349", {2, 1, 349}},    {"2.1", {2, 1, 0}},         {"+1.+2.3", {1, 2, 3}},     {"v1.2.3", {0, 2, 3}},
      {"1..3", {1, 0, 3}},         {"1.2.3.4", {1, 2, 3}},     {"1.2.3-beta", {1, 2, 0}},  {"", {0, 0, 0}},
      {"4294967296.1.1", {0, 1, 1}}, {"20.11.0", {20, 11, 0}}, {"++1.0.0", {0, 0, 0}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(parse_version(c.text), c.expected) << c.text;
}

TEST(VersionTextTest, AVersionTextKeepsItsLeadingV) {
  EXPECT_EQ(parse_version("v20.11.0"), (VersionTriple{0, 11, 0}));
}

TEST(VersionTextTest, OlderThanComparesEveryRunOfDigits) {
  EXPECT_TRUE(version_older_than("2.1.320", "2.1.321"));
  EXPECT_FALSE(version_older_than("2.1.321", "2.1.321"));
  EXPECT_FALSE(version_older_than("2.1.349 (Claude Code)", "2.1.321"));
  // When all shared numbers are equal, the text with fewer of them is the older.
  EXPECT_TRUE(version_older_than("2.1", "2.1.0"));
  // Numbers are compared by value; as text, "9" would come after "10".
  EXPECT_TRUE(version_older_than("2.9.9", "2.10.0"));
}

// Blanks are trimmed at both ends only: double spaces inside a title stay, and its quotes are not
// escaped.
TEST(ChatSwitchNoteTest, NamesBothChatsAndCallsABlankTitleNewSession) {
  EXPECT_EQ(viewing_chat_note({"  \"Fix\"  the  build \n", "lumo", "main"}, {" \t ", "web", "wt-2"}),
            "The user is now viewing the chat \"\"Fix\"  the  build\" (lumo/main); their talk is still with \"New "
            "session\" (web/wt-2) unless they say otherwise.");
}

}  // namespace
}  // namespace lumo::harness
