// The helper's loop requests end to end: the real lumo-helper's lumo_loop writes them, the watch
// on the project's request folder hands them to the bridge, and the loops answer.
#include "chains/ChainJobs.h"

#include "AskFixture.h"
#include "TurnTestSupport.h"
#include "chains/ChainRunner.h"
#include "platform/Analytics.h"
#include "CaptureLogger.h"
#include "ChildProcess.h"
#include "TempDir.h"
#include "base/Clock.h"
#include "platform/DataFolder.h"
#include "store/ChatStore.h"
#include "turn/RequestBridge.h"
#include "turn/StoreChatFacts.h"
#include "turn/WatchState.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace lumo::chains {
namespace {

namespace fs = std::filesystem;
using lumo::testing::ChildProcess;

// Answers false for whatever call it is asked about, so no tool call in these tests counts as one
// of the app's own.
class NoOwnTools final : public turn::OwnToolCheck {
 public:
  bool is_own_tool_call(const harness::HelperToolCall&) override { return false; }
};

// Drops what it is told: these tests look at files, logs and tool output, not at usage records.
class NoChainActions final : public platform::Analytics {
 public:
  void track_event(std::string_view, const nlohmann::ordered_json&) override {}
  void track_action(std::string_view, std::string_view, const nlohmann::ordered_json&) override {}
};

// The members are declared in the order they need each other, and C++ destroys them in reverse:
// the watch goes first, then the jobs, then the bridge and the flow it was built on.
class ChainJobsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    data_dir = *data.project_data_dir(project.path().string());
    sid = store::create_session(data, project.path().string(), "claude").id;
    // One helper binary under three names. No argument tells it which tool it is, so the name it
    // is started under has to. A hard link can't cross file systems, so setup throws if the
    // temporary folder lies on another one than the built helper.
    fs::create_hard_link(LUMO_HELPER_PATH, tools / "lumo_loop");
    fs::create_hard_link(LUMO_HELPER_PATH, tools / "lumo_handoff");
    fs::create_hard_link(LUMO_HELPER_PATH, tools / "lumo_screenshot");
    // The jobs are declared after the bridge, so they are handed over here rather than in its
    // constructor. This comes before the watch is started, so that the first request already finds
    // them.
    bridge.set_jobs(jobs);
    watch.activate_project_folder(project.path().string());
  }
  // Runs a tool as the agent of `chat` runs it; gives its exit code and output.
  std::pair<int, std::string> run(std::string_view tool, std::vector<std::string> args, const std::string& chat) {
    // The tool gets no chat id as an argument. It can learn its chat from the last part of
    // LUMO_SESSION_DIR, which is why the tests pass `sid` here.
    ChildProcess child(tools / tool, args,
                       {{"HOME", home.path().string()},
                        {"LUMO_DIR", data_dir.string()},
                        {"LUMO_SESSION_DIR", (data_dir / "sessions" / chat).string()}});
    // A child that gives no exit code counts as -1, which no test takes for success (0) or a
    // refusal (1).
    auto code = child.wait();
    return {code.value_or(-1), child.out() + child.err()};
  }

  lumo::testing::TempDir home;
  lumo::testing::TempDir project;
  lumo::testing::TempDir tools;
  lumo::testing::CaptureLogger log;
  platform::DataFolder data{home.path(), base::Clock::system(), log};
  lumo::testing::NoStoreEvents events;
  turn::StoreChatFacts chats{data, nullptr, events};
  lumo::testing::RecordingSurface surface;
  turn::AskState cards;
  turn::QuestionFlow flow{cards, surface, chats, log};
  NoOwnTools own;
  turn::RequestBridge bridge{flow, chats, own, base::Clock::system(), log};
  ChainJobs jobs{LoopServices{data, base::Clock::system(), log, &events, nullptr}};
  turn::WatchState watch{data, bridge, base::Clock::system().wall_now(), log};
  fs::path data_dir;
  std::string sid;
};

TEST_F(ChainJobsTest, TheAgentStartsListsAndStopsItsChatsLoop) {
  // The prompt comes as three separate words with an option after them. The answer shows them
  // joined as “check the deploy”, with `--times 2` left out of the prompt and turned into “ends
  // after 2 runs”.
  auto [started, start_text] = run("lumo_loop", {"start", "10m", "check", "the", "deploy", "--times", "2"}, sid);
  EXPECT_EQ(started, 0) << start_text;
  EXPECT_NE(start_text.find("Loop started in this chat: every 10 min — “check the deploy”. The first run is in 10 min. "
                            "It ends after 2 runs"),
            std::string::npos)
      << start_text;
  // Loaded through services of its own, not asked of `jobs`, so the loop must have reached the
  // data folder by the time the tool got its answer.
  auto loops = load_loops(LoopServices{data, base::Clock::system(), log});
  ASSERT_EQ(loops.size(), 1u);
  EXPECT_EQ(loops[0].sid, sid);
  EXPECT_EQ(loops[0].by, "agent");
  EXPECT_EQ(loops[0].folder, project.path().string());

  auto [listed, list_text] = run("lumo_loop", {"list"}, sid);
  EXPECT_EQ(listed, 0) << list_text;
  EXPECT_NE(list_text.find(R"("every":"10 min")"), std::string::npos) << list_text;
  auto [stopped, stop_text] = run("lumo_loop", {"stop"}, sid);
  EXPECT_NE(stop_text.find("Loop stopped."), std::string::npos) << stop_text;
  EXPECT_TRUE(load_loops(LoopServices{data, base::Clock::system(), log}).empty());
}

TEST_F(ChainJobsTest, RequestsOfNoChatOrAnotherProjectsChatChangeNothing) {
  // A chat id that is not valid, and a valid one that is not this project's: refused, logged,
  // unanswered, so the tool gives up after its own limit. The bridge is driven directly here.
  struct Row {
    const char* name;
    const char* session;
    // `why` is a piece of the expected log line. The first id would climb out of a folder it was
    // joined to, the second is well formed but has no chat, and the third is blank.
    const char* why;
  } rows[] = {{"badid", "../../x", "not valid"}, {"nochat", "no-such-chat", "no chat"}, {"empty", " ", "names no chat"}};
  for (const Row& row : rows) {
    fs::path path = data_dir / "req" / (std::string(row.name) + ".json");
    lumo::testing::write_text(
        path, nlohmann::ordered_json{{"type", "loop"}, {"action", "start"}, {"every", "5m"}, {"prompt", "x"}, {"session", row.session}}
                  .dump());
    EXPECT_EQ(bridge.handle_request(project.path().string(), path), turn::RequestEnd::Refused) << row.name;
    // The folder watch may refuse the same file too, so look for the line rather than the last one.
    auto lines = log.lines();
    std::string name = std::string(row.name) + ".json";
    // The file's name and the reason must stand in the same line, so a refusal logged for another
    // row doesn't count.
    EXPECT_TRUE(std::ranges::any_of(lines, [&](const std::string& line) {
      return line.find(name) != std::string::npos && line.find(row.why) != std::string::npos;
    })) << row.name;
    EXPECT_FALSE(fs::exists(data_dir / "req" / (std::string(row.name) + ".answer.json")));
  }
  EXPECT_TRUE(load_loops(LoopServices{data, base::Clock::system(), log}).empty());

  // No chains were given to the jobs in this test, so a hand-off is answered with a refusal, and
  // the tool exits with 1 instead of waiting.
  auto [code, text] = run("lumo_handoff", {"chain-1", "done", "all built"}, sid);
  EXPECT_EQ(code, 1);
  EXPECT_NE(text.find("This Lumo can't take handoff requests yet."), std::string::npos) << text;
  // A screenshot request names no chat; it is answered at once rather than left to time out.
  auto [shot, shot_text] = run("lumo_screenshot", {}, sid);
  EXPECT_EQ(shot, 1);
  EXPECT_NE(shot_text.find("This Lumo can't take screenshots yet."), std::string::npos) << shot_text;
}

// The step's agent runs the real lumo_handoff: the hand-off waits in the chain for the turn's end.
TEST_F(ChainJobsTest, TheStepsAgentHandsOverThroughTheHelper) {
  lumo::testing::TurnWorld world{base::Clock::system()};
  NoChainActions actions;
  lumo::testing::NoStoreEvents chain_events;
  turn::NoVoiceRelay voice;
  turn::PlainActiveChat active;
  ChainRunner chains{ChainServices{data, base::Clock::system(), log, chain_events, actions, world.turns, voice, active}};
  // From here on a hand-off request reaches a chain runner; without this call the tool would get
  // the “can't take handoff requests yet” answer of the test above.
  jobs.set_chains(chains);
  records::Chain chain{.id = "ch-0a1b2c3d",
                       .folder = project.path().string(),
                       .job = "cache it",
                       .steps = {{.agent = "claude", .part = "build"}, {.agent = "codex", .part = "review"}},
                       .status = "running"};
  // The step has to sit in the chat the tool is run for, as a hand-off counts only from the chat
  // of the chain's running step.
  chain.steps[0].sid = sid;
  chain.steps[0].status = "running";
  fs::create_directories(home.path() / ".lumo");
  lumo::testing::write_text(home.path() / ".lumo" / "chains.json", *records::write_chains_json({chain}));

  // Same chat, but an id that isn't in chains.json: the refusal names the id and the tool exits
  // with 1.
  auto [refused, refused_text] = run("lumo_handoff", {"ch-nothere0", "done", "all built"}, sid);
  EXPECT_EQ(refused, 1);
  EXPECT_NE(refused_text.find("Lumo has no chain ch-nothere0"), std::string::npos) << refused_text;
  auto [code, text] = run("lumo_handoff", {"ch-0a1b2c3d", "done", "all built: see src/cache.cpp"}, sid);
  EXPECT_EQ(code, 0) << text;
  EXPECT_NE(text.find("Lumo has it. End your turn now — Lumo moves the chain on when your turn has ended."),
            std::string::npos)
      << text;
  auto stored = chains.store().get_chain("ch-0a1b2c3d");
  ASSERT_TRUE(stored.has_value());
  // The hand-off is only kept, as a pair of status and note. Nothing here reports the end of the
  // step's turn, so the step stays “running” and the chain doesn't move.
  EXPECT_EQ(stored->pending, std::make_pair(std::string("done"), std::string("all built: see src/cache.cpp")));
  EXPECT_EQ(stored->steps[0].status, "running");
}

}  // namespace
}  // namespace lumo::chains
