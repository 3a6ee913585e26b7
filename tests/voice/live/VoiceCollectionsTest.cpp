/*
 * Pins the exact text that tells the voice the project's names and when to look a spoken name up.
 */
#include "voice/live/VoiceCollections.h"

#include <gtest/gtest.h>

namespace lumo::voice::live {
namespace {

TEST(VoiceCollectionsTest, ProjectNamesNote) {
  const std::string tail =
      ". Speech mangles code names — when the user's request mentions a file, function, class or anything that "
      "sounds like code ('count dot pie', 'the get user handler'), call find_name with their words BEFORE "
      "send_claude and use the exact name it returns in the instruction. If it returns nothing, keep their "
      "wording. Never ask them to spell a name.";
  // Without changed files the whole part from the semicolon on is left out, and the sentence ends
  // right after the workspace's name.
  EXPECT_EQ(project_names_note("api", {}), "\n\nProject names: the workspace is \"api\"" + tail);
  EXPECT_EQ(project_names_note("api", {"a", "b"}),
            "\n\nProject names: the workspace is \"api\"; recently changed files: a, b" + tail);
}

}  // namespace
}  // namespace lumo::voice::live
