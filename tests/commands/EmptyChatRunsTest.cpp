// The empty-chat sweep ends what an empty chat runs beside its agent before its folder goes, and
// leaves a used chat's terminals alone; started on a worker, it runs without the caller waiting.
#include "commands/EmptyChatRuns.h"

#include "CommandFixture.h"
#include "Eventually.h"
#include "commands/ChatSideWork.h"
#include "store/ChatStore.h"
#include "store/Transcript.h"
#include "turn/TurnNeighbours.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace lumo::commands {
namespace {

using namespace std::chrono_literals;

// Records which chats' terminals and run scripts were ended.
class RecordedSideWork final : public ChatSideWork {
 public:
  void close_chat_terminals(std::string_view sid) override { note("terminals " + std::string(sid)); }
  void stop_run_in_background(std::string_view sid) override { note("run " + std::string(sid)); }
  void close_folder_terminals(std::string_view) override {}
  void stop_runs_for_folders(const std::vector<std::string>&) override {}
  std::vector<std::string> ended() const {
    std::lock_guard guard(m_mutex);
    return m_ended;
  }

 private:
  void note(std::string what) {
    std::lock_guard guard(m_mutex);
    m_ended.push_back(std::move(what));
  }
  mutable std::mutex m_mutex;
  std::vector<std::string> m_ended;
};

class EmptyChatRunsTest : public testing::CommandFixture {
 protected:
  void SetUp() override {
    CommandFixture::SetUp();
    stand_ins.side_work = &side_work;
    stand_ins.active_chat = &active;
    stand_ins.rewire();
    std::filesystem::create_directories(project);
    ASSERT_TRUE(data.write_config_value(
        "recent_projects", nlohmann::ordered_json::array({{{"folder", folder}, {"name", "shop"}}})));
  }
  bool exists(const std::string& sid) const { return store::load_session(data, folder, sid).has_value(); }

  std::filesystem::path project = home.path() / "shop";
  std::string folder = project.string();
  RecordedSideWork side_work;
  turn::PlainActiveChat active;
  EmptyChatRuns sweep;
};

TEST_F(EmptyChatRunsTest, AnEmptyChatsTerminalsAndRunScriptEndBeforeItGoes) {
  const std::string empty = store::create_session(data, folder, "claude").id;
  const std::string used = store::create_session(data, folder, "claude").id;
  store::append_transcript_entry(data, folder, used, nlohmann::ordered_json{{"kind", "user"}, {"text", "hello"}});
  active.activate_chat(folder, empty);

  EXPECT_EQ(sweep.remove_empty_chats(*context, records::EmptyChatTrigger::Quit), 1u);
  EXPECT_FALSE(exists(empty)) << "at quit even the active chat goes";
  EXPECT_TRUE(exists(used));
  EXPECT_EQ(side_work.ended(), (std::vector<std::string>{"terminals " + empty, "run " + empty}));
}

TEST_F(EmptyChatRunsTest, ASpawnedRunDoesNotHoldUpItsCaller) {
  const std::string empty = store::create_session(data, folder, "claude").id;
  sweep.spawn_remove_empty_chats(*context, records::EmptyChatTrigger::HubClosed);
  ASSERT_TRUE(lumo::testing::eventually([&] { return !exists(empty); }, 30s));
  runtime.shutdown();
  EXPECT_THAT(log.lines(), ::testing::Contains("[lumo] removed an empty chat " + empty + " (shop, HubClosed)"));
}

// A chat made after the sweep's moment is being set up while the run waits or reads: it stays,
// and its next save finds its folder.
TEST_F(EmptyChatRunsTest, AChatMadeAfterTheMomentStays) {
  const std::string before = store::create_session(data, folder, "claude").id;
  const std::uint64_t asked_at_ms = data.clock().now_unix_ms();
  clock.advance(1ms);
  records::Session after = store::create_session(data, folder, "claude");

  EXPECT_EQ(sweep.remove_empty_chats(*context, records::EmptyChatTrigger::Start, asked_at_ms), 1u);
  EXPECT_FALSE(exists(before));
  EXPECT_TRUE(exists(after.id));
  after.title = "Saved again";
  EXPECT_TRUE(store::save_session_checked(data, folder, after).has_value());
}

}  // namespace
}  // namespace lumo::commands
