// The refresh after a resume from sleep: the voice's retry and every agent's state, in order.
#include "CaptureLogger.h"
#include "harness/accounts/ResumeFromSleep.h"
#include "records/HarnessId.h"

#include <gtest/gtest.h>

namespace lumo::harness {
namespace {

struct RecordingAgents final : AgentFileChanges {
  void on_agent_files_changed(records::HarnessId agent, const std::optional<std::string>& account) override {
    calls.push_back(std::string(records::harness_id_text(agent)) + (account ? "/" + *account : ""));
  }
  std::vector<std::string> calls;
};

TEST(ResumeFromSleepTest, TheVoiceTriesAgainAndEveryAgentIsCheckedInOrder) {
  const std::vector<std::string> agents{"claude", "codex", "gemini", "opencode", "cursor", "pi"};
  for (const bool offline : {true, false}) {
    SCOPED_TRACE(offline ? "voice offline" : "voice online");
    testing::CaptureLogger log;
    RecordingAgents registry;
    int retries = 0;
    refresh_after_resume({[&] { return offline; }, [&] { ++retries; }}, registry, "the computer woke from sleep", log);
    EXPECT_EQ(retries, 1);
    EXPECT_EQ(registry.calls, agents);
    const std::vector<std::string> said =
        offline ? std::vector<std::string>{"[gemini] the computer woke from sleep — trying the voice again now"}
                : std::vector<std::string>{};
    EXPECT_EQ(log.lines(), said);
  }
  // Without a voice only the agents are checked.
  testing::CaptureLogger log;
  RecordingAgents registry;
  refresh_after_resume({}, registry, "woke", log);
  EXPECT_EQ(registry.calls, agents);
  EXPECT_TRUE(log.lines().empty());
}

}  // namespace
}  // namespace lumo::harness
