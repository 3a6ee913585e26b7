#include "harness/SessionsSync.h"

#include "CaptureLogger.h"
#include "FakeClock.h"
#include "TempDir.h"
#include "platform/DataFolder.h"
#include "platform/ProjectKey.h"
#include "store/AgentIndexCache.h"
#include "store/ChatStore.h"
#include "store/EventSink.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace lumo::harness {
namespace {

using records::HarnessId;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;

class SessionsSyncTest : public ::testing::Test {
 protected:
  SessionsSyncTest() { std::filesystem::create_directories(project); }

  // A Claude Code session file of the project with one request.
  void claude_session(const std::string& sid, std::string_view request) {
    const std::filesystem::path dir = *platform::claude_project_dir(data.home(), folder);
    std::filesystem::create_directories(dir);
    testing::write_text(dir / (sid + ".jsonl"),
                        std::string(R"({"type":"user","message":{"role":"user","content":")") +
                            std::string(request) + "\"}}\n");
  }

  testing::TempDir dir;
  std::filesystem::path project = dir / "app";
  std::string folder = project.string();
  testing::FakeClock clock{1'750'000'000'000};
  testing::CaptureLogger log;
  platform::DataFolder data{dir / "home", clock, log};
  store::AgentIndexCache index{store::agent_index_path(data), clock, log};
  struct Events final : store::EventSink {
    void broadcast(std::string_view event, std::string payload) override {
      sent.emplace_back(std::string(event), std::move(payload));
    }
    std::vector<std::pair<std::string, std::string>> sent;
  } sink;
  std::vector<std::pair<std::string, std::string>>& events = sink.sent;
  StoreSessionsSync sync{data, index, sink};
};

TEST_F(SessionsSyncTest, ANewClaudeSessionBecomesAChatAndTheWindowsAreToldOnce) {
  claude_session("s1", "Fix the build");
  sync.sync_sessions_and_notify(folder, HarnessId::Claude);
  ASSERT_TRUE(store::load_session(data, folder, "s1"));
  EXPECT_THAT(events, ElementsAre(Pair("lumo://sessions-synced", R"({"folder":")" + folder + "\"}")));

  // Nothing new: no event.
  sync.sync_sessions_and_notify(folder, HarnessId::Claude);
  sync.sync_sessions_and_notify(folder, std::nullopt);
  EXPECT_EQ(events.size(), 1u);

  // Another agent's sync leaves Claude Code's sessions alone; a sync of every agent takes them.
  claude_session("s2", "Add tests");
  sync.sync_sessions_and_notify(folder, HarnessId::Codex);
  EXPECT_FALSE(store::load_session(data, folder, "s2"));
  EXPECT_EQ(events.size(), 1u);
  sync.sync_sessions_and_notify(folder, std::nullopt);
  EXPECT_TRUE(store::load_session(data, folder, "s2"));
  EXPECT_EQ(events.size(), 2u);
  // The index was written back.
  EXPECT_TRUE(std::filesystem::exists(*store::agent_index_path(data)));
}

TEST_F(SessionsSyncTest, TheHourlyRescanOfAProjectIsDueFirstAndThenOnceAnHour) {
  EXPECT_TRUE(sync.once_per_hour(folder));
  EXPECT_TRUE(sync.once_per_hour("/other"));
  EXPECT_FALSE(sync.once_per_hour(folder));
  clock.advance(std::chrono::minutes(59));
  EXPECT_FALSE(sync.once_per_hour(folder));
  clock.advance(std::chrono::minutes(1));
  EXPECT_TRUE(sync.once_per_hour(folder));
  EXPECT_FALSE(sync.once_per_hour(folder));
}

}  // namespace
}  // namespace lumo::harness
