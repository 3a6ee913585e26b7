// The empty-chat sweep ends what an empty chat runs beside its agent before its folder goes, and
// leaves a used chat's terminals alone; started on a worker, it runs without the caller waiting.
// A chat still being made stays, however early its making began, until its mark goes.
#include "commands/EmptyChatRuns.h"

#include "CommandFixture.h"
#include "Eventually.h"
#include "commands/ChatCreateCommands.h"
#include "commands/ChatSideWork.h"
#include "store/ChatStore.h"
#include "store/ChatsBeingMade.h"
#include "store/Services.h"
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
  void stop_chat_setup(std::string_view) override {}
  void close_folder_terminals(std::string_view) override {}
  void stop_runs_for_folders(const std::vector<std::string>&) override {}
  void forget_chat_run_files(std::string_view) override {}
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

// A chat whose making began by the moment, still under its mark, stays at every moment and its
// next save finds its folder; once the mark goes, the next run removes it.
TEST_F(EmptyChatRunsTest, AChatBeingMadeStaysUntilItsMarkGoes) {
  for (const records::EmptyChatTrigger moment :
       {records::EmptyChatTrigger::Start, records::EmptyChatTrigger::Quit}) {
    store::ChatInMaking made = store::create_session(context->store.chats_being_made, data, folder, "claude");
    const std::uint64_t asked_at_ms = data.clock().now_unix_ms();
    ASSERT_LE(made.record.created, asked_at_ms);

    EXPECT_EQ(sweep.remove_empty_chats(*context, moment, asked_at_ms), 0u);
    ASSERT_TRUE(exists(made.record.id));
    made.record.title = "Saved again";
    EXPECT_TRUE(store::save_session_checked(data, folder, made.record).has_value());

    made.making.release();
    EXPECT_EQ(sweep.remove_empty_chats(*context, moment, asked_at_ms), 1u);
    EXPECT_FALSE(exists(made.record.id));
  }
}

// The windows' active chat, which runs the sweep of a moment that came just before a chat is made
// active: the chat has been saved and is not the active one yet.
class SweepOnActivation final : public turn::ActiveChat {
 public:
  SweepOnActivation(EmptyChatRuns& sweep, CommandContext& context) : m_sweep(sweep), m_context(context) {}
  std::optional<std::string> active_chat_id() override { return m_active.active_chat_id(); }
  void activate_chat(std::string_view folder, std::string_view sid) override {
    removed += m_sweep.remove_empty_chats(m_context, records::EmptyChatTrigger::Start);
    m_active.activate_chat(folder, sid);
  }
  void clear_active_chat() override { m_active.clear_active_chat(); }
  std::size_t removed = 0;

 private:
  EmptyChatRuns& m_sweep;
  CommandContext& m_context;
  turn::PlainActiveChat m_active;
};

// The chat session_create makes stays through a sweep that runs while it is made, and is the
// active chat once the command answers.
TEST_F(EmptyChatRunsTest, AChatTheCommandMakesIsNotSweptWhileItIsMade) {
  add_chat_create_commands(*registry);
  SweepOnActivation hooked(sweep, *context);
  stand_ins.active_chat = &hooked;
  // Without a title of the user's or a prompt, nothing in the record shows use.
  const std::string args = nlohmann::json{{"folder", folder},
                                          {"harness", "claude"},
                                          {"workspace", "main"},
                                          {"prompt", ""},
                                          {"paths", nlohmann::json::array()}}
                               .dump();
  const auto reply = call("session_create", args);
  ASSERT_TRUE(reply.ok) << reply.body;
  const std::string sid = nlohmann::json::parse(reply.body)["id"];
  EXPECT_EQ(hooked.removed, 0u);
  EXPECT_TRUE(exists(sid));
  EXPECT_EQ(hooked.active_chat_id(), sid);
}

}  // namespace
}  // namespace lumo::commands
