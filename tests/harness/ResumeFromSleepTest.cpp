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

// Offline or not as made; counts its retries.
struct Voice final : ResumeVoice {
  explicit Voice(bool is_offline) : is_offline(is_offline) {}
  bool offline() const override { return is_offline; }
  void retry_now() override { ++retries; }
  bool is_offline;
  int retries = 0;
};

TEST(ResumeFromSleepTest, TheVoiceTriesAgainAndEveryAgentIsCheckedInOrder) {
  const std::vector<std::string> agents{"claude", "codex", "gemini", "opencode", "cursor", "pi"};
  for (const bool offline : {true, false}) {
    SCOPED_TRACE(offline ? "voice offline" : "voice online");
    testing::CaptureLogger log;
    RecordingAgents registry;
    Voice voice{offline};
    refresh_after_resume(voice, registry, "the computer woke from sleep", log);
    EXPECT_EQ(voice.retries, 1);
    EXPECT_EQ(registry.calls, agents);
    const std::vector<std::string> said =
        offline ? std::vector<std::string>{"[gemini] the computer woke from sleep — trying the voice again now"}
                : std::vector<std::string>{};
    EXPECT_EQ(log.lines(), said);
  }
  // Without a voice only the agents are checked.
  testing::CaptureLogger log;
  RecordingAgents registry;
  NoResumeVoice no_voice;
  refresh_after_resume(no_voice, registry, "woke", log);
  EXPECT_EQ(registry.calls, agents);
  EXPECT_TRUE(log.lines().empty());
}

}  // namespace
}  // namespace lumo::harness
