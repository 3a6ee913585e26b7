// The project's first read over the real bridge: when the hub offers it, and its start (now, held
// back by the chat's set-up, refused while the chat works).
#include "commands/ProjectReadCommands.h"

#include "BridgeCommandFixture.h"
#include "TempDir.h"
#include "platform/Analytics.h"
#include "platform/ChildAgentProcesses.h"
#include "platform/ChildRegistry.h"
#include "platform/TurnRegistry.h"
#include "store/ChatStore.h"
#include "store/ReadMarks.h"
#include "turn/ChatRelay.h"
#include "turn/ProjectReadStart.h"
#include "turn/TurnNeighbours.h"
#include "workspace/SetupTable.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <condition_variable>
#include <mutex>

namespace lumo::commands {
namespace {

using ReadJson = nlohmann::json;
namespace fs = std::filesystem;

// The read turn as the chains would run it: each read noted, its summary given back.
class RecordedReads final : public turn::ProjectReads {
 public:
  void set_project_read_chat(std::string_view, bool) override {}
  // Ends at once with an empty optional, so a started read shows only as an entry in the list. The
  // list is guarded because the read can run on another thread than the test.
  Result<std::optional<std::string>> project_read_turn(std::string_view, std::string_view sid,
                                                       std::atomic<bool>&) override {
    std::lock_guard guard(mutex);
    read.push_back(std::string(sid));
    changed.notify_all();
    return std::optional<std::string>();
  }
  void save_project_read_note(std::string_view, std::string_view, std::string_view) override {}
  // Gives a copy made under the lock, so a test can compare it while reads may still be added.
  std::vector<std::string> reads() {
    std::lock_guard guard(mutex);
    return read;
  }

  // Waits until at least count reads are noted and gives false after 30 seconds. The condition is
  // tested before waiting, so a read that came earlier is not missed.
  bool wait_for_reads(std::size_t count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(30), [&] { return read.size() >= count; });
  }

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> read;
};

// The turn table, set-up table and read starter are the real ones; only the agent's read is
// replaced, by RecordedReads. So the commands' decisions are tested without an agent running.
class ProjectReadCommandsTest : public testing::BridgeCommandFixture {
 protected:
  void SetUp() override {
    BridgeCommandFixture::SetUp();
    fs::create_directories(project);
    add_project_read_commands(*registry);
    stand_ins.turns = &turns;
    stand_ins.setup_table = &setup;
    stand_ins.project_reads = &starter;
    start_bridge();
  }

  void put(const fs::path& path) {
    // Parent folders are made first, as opening a file for writing does not create them.
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "x";
  }
  // A null harness leaves the choice of agent to the chat; a name asks on behalf of that agent
  // instead.
  ReadJson status(const std::string& sid, const ReadJson& harness = nullptr) {
    return value("project_read_status", {{"folder", project.string()}, {"sid", sid}, {"harness", harness}});
  }

  testing::TempDir projects;
  fs::path project = projects.path() / "shop";
  // From here on each member is handed to later ones by reference, so the declaration order must
  // stay: children, then agent_processes, then turns, and at the end voice and reads before the
  // starter. Destruction runs the other way round.
  platform::ChildRegistry children{clock, log};
  platform::ChildAgentProcesses agent_processes{children};
  platform::NoKeptClaudeProcesses kept;
  platform::TurnRegistry turns{clock, log, agent_processes, kept};
  platform::NoAnalytics setup_analytics;
  workspace::SetupTable setup{setup_analytics};
  turn::NoVoiceRelay voice;
  RecordedReads reads;
  turn::ProjectReadStarter starter{data, voice, reads, runtime, log};
};

TEST_F(ProjectReadCommandsTest, OfferOnlyForANewChatInAnUnreadProjectWithFiles) {
  const std::string sid = store::create_session(data, project.string(), "claude").id;
  // Only entries that make no project: no offer.
  put(project / ".git" / "HEAD");
  put(project / ".claude" / "settings.json");
  // The file name is given even when there is no offer.
  EXPECT_EQ(status(sid), (ReadJson{{"offer", false}, {"file", "CLAUDE.md"}}));

  put(project / "index.html");
  EXPECT_EQ(status(sid), (ReadJson{{"offer", true}, {"file", "CLAUDE.md"}}));
  // Another agent named for the chat looks for its own file.
  EXPECT_EQ(status(sid, "codex"), (ReadJson{{"offer", true}, {"file", "AGENTS.md"}}));
  EXPECT_EQ(status(sid, "antigravity"), (ReadJson{{"offer", true}, {"file", "GEMINI.md"}}));
  // An unknown agent name is no error and gives the same answer as naming none.
  EXPECT_EQ(status(sid, "nobody"), (ReadJson{{"offer", true}, {"file", "CLAUDE.md"}}));

  // Claude's file also counts inside the .claude folder. It settles the matter for claude alone,
  // and codex is still offered its read.
  put(project / ".claude" / "CLAUDE.md");
  EXPECT_EQ(status(sid)["offer"], false);
  EXPECT_EQ(status(sid, "codex")["offer"], true);
  // The mark is enough to end the offer: no AGENTS.md was ever written in this project.
  store::mark_project_read(data, project.string(), records::HarnessId::Codex);
  EXPECT_EQ(status(sid, "codex"), (ReadJson{{"offer", false}, {"file", "AGENTS.md"}}));

  // A chat that already talked is offered nothing, even in an unread project.
  const std::string talked = store::create_session(data, project.string(), "gemini").id;
  // One message is the smallest count that makes a chat no longer new.
  store::update_session(data, project.string(), talked, [](records::Session& chat) {
    chat.msg_count = 1;
    return store::Save::Yes;
  });
  EXPECT_EQ(status(talked), (ReadJson{{"offer", false}, {"file", "GEMINI.md"}}));

  // An unknown or impossible chat is no offer and no file.
  for (const char* missing : {"no-such-chat", "../etc", ""})
    EXPECT_EQ(status(missing), (ReadJson{{"offer", false}, {"file", ""}})) << missing;
}

TEST_F(ProjectReadCommandsTest, StartsNowHeldBackByTheSetupOrRefusedWhileWorking) {
  put(project / "index.html");
  const std::string sid = store::create_session(data, project.string(), "claude").id;
  const ReadJson args = {{"folder", project.string()}, {"sid", sid}};
  EXPECT_EQ(value("project_read", args), nullptr);
  // The command answers without waiting for the read, so the test waits before it looks at the
  // list.
  ASSERT_TRUE(reads.wait_for_reads(1));
  EXPECT_EQ(reads.reads(), std::vector<std::string>{sid});
  // Nothing is left waiting once the read has started, unlike the held chat below.
  EXPECT_FALSE(starter.pending(project.string(), sid));

  // While the chat's workspace is being set up, the read waits for the chat to go on.
  const std::string held = store::create_session(data, project.string(), "claude").id;
  // The set-up is begun and not ended in this test, so the read stays pending and the list keeps
  // its single entry.
  setup.begin(held, std::nullopt);
  EXPECT_EQ(value("project_read", {{"folder", project.string()}, {"sid", held}}), nullptr);
  EXPECT_TRUE(starter.pending(project.string(), held));
  EXPECT_EQ(reads.reads().size(), 1u);

  // A chat whose agent works is refused and nothing starts.
  auto turn = turns.new_running_turn();
  {
    // The lock is passed to put as proof that it is held. The block releases it before the command
    // below asks whether the chat has a running turn.
    auto lock = turns.lock();
    (void)turns.put(lock, sid, turn);
  }
  EXPECT_EQ(error("project_read", args), "the chat is working — the read is for a new chat");
  // The one entry is still the first chat's read; neither the held chat nor the refused call added
  // another.
  EXPECT_EQ(reads.reads().size(), 1u);
}

TEST_F(ProjectReadCommandsTest, BadArguments) {
  // The same long text is refused in two ways: as a chat id it is invalid by its form, while as a
  // folder it only leads to "no such chat".
  const std::string huge(100000, 'a');
  struct Case {
    std::string command;
    ReadJson args;
    std::string error;
  };
  // The rows follow the order of the checks: first that the arguments are there and of the right
  // type, then the form of the chat id, then whether such a chat exists. So "../x" is refused by
  // its form and "no-such-chat" only by the lookup.
  const Case cases[] = {
      {"project_read", {{"sid", "a"}}, "invalid args `folder` for command `project_read`: command project_read missing required key folder"},
      {"project_read", {{"folder", 5}, {"sid", "a"}}, "invalid args `folder` for command `project_read`: invalid type: integer `5`, expected a string"},
      {"project_read", {{"folder", project.string()}}, "invalid args `sid` for command `project_read`: command project_read missing required key sid"},
      {"project_read", {{"folder", project.string()}, {"sid", "../x"}}, "invalid chat id"},
      {"project_read", {{"folder", project.string()}, {"sid", huge}}, "invalid chat id"},
      {"project_read", {{"folder", project.string()}, {"sid", "no-such-chat"}}, "no such chat"},
      {"project_read", {{"folder", huge}, {"sid", "no-such-chat"}}, "no such chat"},
      {"project_read_status", {{"folder", project.string()}, {"sid", true}}, "invalid args `sid` for command `project_read_status`: invalid type: boolean `true`, expected a string"},
      {"project_read_status", {{"folder", project.string()}, {"sid", "a"}, {"harness", 3}}, "invalid args `harness` for command `project_read_status`: invalid type: integer `3`, expected a string"},
  };
  // The arguments are cut to 80 characters in a failure message, since two rows hold a text of
  // 100000.
  for (const Case& c : cases) EXPECT_EQ(error(c.command, c.args), c.error) << c.command << " " << c.args.dump().substr(0, 80);
}

}  // namespace
}  // namespace lumo::commands
