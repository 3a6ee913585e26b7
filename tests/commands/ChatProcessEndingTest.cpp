#include "commands/ChatProcessEnding.h"

#include "CaptureLogger.h"
#include "TempDir.h"
#include "base/Clock.h"
#include "commands/ChatSideWork.h"
#include "platform/DataFolder.h"
#include "records/Session.h"
#include "records/Workspace.h"
#include "store/ChatStore.h"
#include "store/WorkspaceStore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace lumo::commands {
namespace {

using Calls = std::vector<std::string>;

// Every ending asked for, in order, as "<what> <whose>".
class EndingLog final : public ChatSideWork {
 public:
  void close_chat_terminals(std::string_view sid) override { calls.push_back("terminals " + std::string(sid)); }
  void stop_run_in_background(std::string_view sid) override { calls.push_back("run " + std::string(sid)); }
  void stop_chat_setup(std::string_view sid) override { calls.push_back("setup " + std::string(sid)); }
  void close_folder_terminals(std::string_view directory) override {
    calls.push_back("folder-terminals " + std::string(directory));
  }
  void stop_runs_for_folders(const std::vector<std::string>& directories) override {
    for (const auto& directory : directories) calls.push_back("folder-runs " + directory);
  }
  void forget_chat_run_files(std::string_view sid) override {
    calls.push_back("run-files " + std::string(sid));
  }
  Calls calls;
};

class ChatProcessEndingTest : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::create_directories(folder); }
  std::string chat_in(std::optional<std::string> workspace) {
    records::Session chat = store::create_session(data, folder, "claude");
    chat.workspace_id = std::move(workspace);
    store::save_session(data, folder, chat);
    return chat.id;
  }
  void end(std::string_view workspace_id) { end_chat_processes(ending, folder, workspace_id); }

  testing::TempDir home;
  std::string folder = (home.path() / "proj").string();
  testing::CaptureLogger log;
  platform::DataFolder data{home.path(), base::Clock::system(), log};
  EndingLog side;
  bool exited = true;
  std::vector<std::chrono::nanoseconds> waits;
  struct Processes final : AgentProcessEnds {
    ChatProcessEndingTest& test;
    explicit Processes(ChatProcessEndingTest& t) : test(t) {}
    void end_kept_agent_process(std::string_view sid) override { test.side.calls.push_back("kept " + std::string(sid)); }
    bool wait_process_exit(std::chrono::nanoseconds limit) override {
      test.waits.push_back(limit);
      return test.exited;
    }
  } processes{*this};
  ChatProcessEnding ending{.data = data, .side_work = side, .processes = processes, .log = log};
};

TEST_F(ChatProcessEndingTest, EndsWhatRunsForTheWorkspaceAndItsChatsOnly) {
  store::save_workspace(data, records::Workspace{.id = "ws-1", .folder = folder, .name = "login-fix",
                                                 .directory = folder + "-login-fix", .state = "active"});
  const std::string mine = chat_in("ws-1");
  (void)chat_in("ws-2");
  (void)chat_in(std::nullopt);
  end("ws-1");
  EXPECT_EQ(side.calls,
            (Calls{"folder-terminals " + folder + "-login-fix", "folder-runs " + folder + "-login-fix",
                   "terminals " + mine, "run " + mine, "setup " + mine, "kept " + mine}));
  EXPECT_EQ(waits, std::vector<std::chrono::nanoseconds>{std::chrono::seconds(5)});
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(ChatProcessEndingTest, AGoneWorkspaceStillHasItsChatsEndedAndSlowExitsAreLogged) {
  const std::string first = chat_in("ws-gone");
  const std::string second = chat_in("ws-gone");
  exited = false;
  end("ws-gone");
  Calls kept;
  for (const std::string& call : side.calls)
    if (call.starts_with("kept ")) kept.push_back(call.substr(5));
  std::sort(kept.begin(), kept.end());
  Calls both{first, second};
  std::sort(both.begin(), both.end());
  EXPECT_EQ(kept, both);
  EXPECT_EQ(side.calls.size(), 8u);  // no folder-level ending without the record
  EXPECT_EQ(log.lines(), Calls{"[lumo] workspace ws-gone: an agent's processes were still exiting after 5 s"});
}

}  // namespace
}  // namespace lumo::commands
