// A forked chat's own copy of its agent's session: what happens when there is nothing to copy or
// the agent can't copy one.
#include "harness/histories/AgentSessionFork.h"

#include "CaptureLogger.h"
#include "FakeClock.h"
#include "TempDir.h"
#include "harness/accounts/AccountEnv.h"
#include "platform/ChildRegistry.h"
#include "platform/DataFolder.h"
#include "platform/ProgramContext.h"

#include <gtest/gtest.h>

namespace lumo::harness {
namespace {

class AgentSessionForkTest : public ::testing::Test {
 protected:
  records::Session source_of(std::string harness, std::optional<std::string> session) {
    records::Session chat;
    chat.id = "source";
    chat.folder = (dir / "app").string();
    chat.harness = std::move(harness);
    chat.harness_session_id = std::move(session);
    return chat;
  }

  testing::TempDir dir;
  testing::FakeClock clock;
  testing::CaptureLogger log;
  platform::DataFolder data{dir / "home", clock, log};
  NoAccounts accounts{dir / "home"};
  platform::ProgramContext programs = platform::ProgramContext::native(nullptr, clock, log);
  platform::ChildRegistry children{clock, log};
  HistoryCutContext cut{data, accounts, programs, children, "0.0.1"};
};

TEST_F(AgentSessionForkTest, NothingToCopyOrNoWayToCopyIt) {
  struct Case {
    std::string harness;
    std::optional<std::string> session;
    bool with_context;
    bool remembers;
  };
  const std::vector<Case> cases = {
      {"claude", std::nullopt, true, true},     // no session: nothing to remember
      {"codex", std::nullopt, false, true},
      {"cursor", "c-1", true, false},           // these agents can't copy a session
      {"opencode", "o-1", true, false},
      {"gemini", "g-1", true, false},
      {"pi", "p-1", true, false},
      {"nobody", "x-1", true, false},
      {"claude", "s-1", false, false},          // no way to read its files
      {"claude", "s-1", true, false},           // its session file isn't there
      {"codex", "t-1", true, false},
  };
  for (const Case& c : cases) {
    records::Session forked;
    forked.harness_session_id = "kept";
    forked.claude_resume_at = "kept";
    EXPECT_EQ(fork_agent_session(c.with_context ? &cut : nullptr, (dir / "app").string(),
                                 source_of(c.harness, c.session), forked, 100, dir / "work"),
              c.remembers)
        << c.harness;
    EXPECT_EQ(forked.harness_session_id, "kept") << c.harness;
    EXPECT_EQ(forked.claude_resume_at, "kept") << c.harness;
  }
}

}  // namespace
}  // namespace lumo::harness
