// The request the agent gets, as whole texts, and the requests that go to it as typed.
#include "turn/RequestDecoration.h"

#include <gtest/gtest.h>

namespace lumo::turn {
namespace {

// The expected texts are built from the same constants the code uses, so this test pins order and
// separators, not wording: notes and the request are split by blank lines, while requests after
// the about request follow it on one line, split by single spaces.
TEST(RequestDecoration, GivesTheNotesAndRequestsInTheirOrder) {
  const std::string about(kAboutRequest);
  struct Case {
    const char* name;
    Decoration decoration;
    std::string expected;
  };
  // Designated initializers must follow the fields' declaration order, so the last case lists its
  // notes in the reverse of the order they come out.
  const Case cases[] = {
      {"a plain first message", {}, "Fix it.\n\n" + about},
      {"the say request", {.voice_mega = true}, "Fix it.\n\n" + about + " " + std::string(kSayRequest)},
      {"project and memory requests after the about request",
       {.project_request = "(P)", .memory_request = "(M)"},
       "Fix it.\n\n" + about + " (P) (M)"},
      {"every note in front, files first",
       {.skill_rewritten = true, .pending_note = "(pending)", .branch_note = "(branch)", .files_note = "(files)"},
       "(files)\n\n(branch)\n\n(pending)\n\n" + std::string(kSkillNote) + "\n\nFix it.\n\n" + about},
  };
  for (const Case& c : cases) EXPECT_EQ(decorate_request("Fix it.", c.decoration), c.expected) << c.name;
}

// Spelled out in full because the test above would still pass if the constant's wording changed.
TEST(RequestDecoration, TheAboutRequestReadsAsTheAgentMustSeeIt) {
  EXPECT_EQ(std::string(kAboutRequest),
            "(Lumo, the voice interface, adds: follow your `lumo-agent` skill (reply simply, never miss a detail). If "
            "this turn changed files, finished or added tasks, or changed what this session is about, end your reply "
            "with ONE final line exactly like `LUMO-ABOUT: <at most 20 words: what this session is about and where it "
            "stands now>`. Otherwise add nothing.)");
}

TEST(RequestDecoration, TellsTheAgentsOwnCommandsFromRequests) {
  for (std::string_view command : {"/greet Ada", "/compact", "/plugin:review 12\nmore", "/release-notes"})
    EXPECT_TRUE(is_agent_command(command)) << command;
  // Stricter than `find_slash_command`, which skips blanks before and after the slash: here "
  // /greet" and "/ alone" are plain requests, as is a path with a second slash.
  for (std::string_view request : {"/etc/hosts is broken", "/ alone", "/", "fix /greet", " /greet", "/é"})
    EXPECT_FALSE(is_agent_command(request)) << request;
}

}  // namespace
}  // namespace lumo::turn
