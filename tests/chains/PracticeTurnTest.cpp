// A practice turn with the real Claude Code against the fake model server, judged from the
// transcript the turn wrote: the agent fixed the page, so the turn changed files and ended well.
#include "TurnFixture.h"
#include "chains/PracticeOutcome.h"

#include <fstream>

namespace lumo::chains {
namespace {

class PracticeTurnTest : public turn::test::TurnFixture {};

TEST_F(PracticeTurnTest, AFixedPageIsAChangeWithoutAProblem) {
  std::ofstream(worktree / "index.html") << "<button>Bye now</button>\n";
  serve(R"({"side":"Order button","steps":[
    {"text":"I'll fix the button.","tool":{"name":"Write","id":"toolu_p1","input":{"file_path":"{CWD}/index.html","content":"<button>Order now</button>\n"}}},
    {"text":"The button says Order now."}]})");
  const records::Session made = make_chat();
  const turn::TurnReply reply = runner->start_turn(
      project.string(), made.id, "Make the order button say Order now", true, true, std::nullopt, {});
  ASSERT_FALSE(reply.failure) << *reply.failure;

  const std::vector<turn::test::Json> entries = transcript(made.id);
  EXPECT_EQ(last_turn_outcome(entries), (TurnOutcome{.found_request = true, .files_changed = true}))
      << ::testing::PrintToString(entries);
}

}  // namespace
}  // namespace lumo::chains
