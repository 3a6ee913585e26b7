// A chain of two Claude Code steps with the real Claude Code against the fake model server: each
// step's agent runs the real lumo_handoff as its step prompt tells it, the request reaches the
// chains through the helper's request folder, and the end of each turn moves the chain on: the
// second step gets the first one's note, and the chain ends after the second.
#include "chains/ChainJobs.h"
#include "chains/ChainRunner.h"

#include "AskFixture.h"
#include "TurnFixture.h"
#include "turn/OwnToolCheck.h"
#include "turn/RequestBridge.h"
#include "turn/StoreChatFacts.h"
#include "turn/WatchState.h"
#include "workspace/WorkspaceAnalytics.h"

namespace lumo::chains {
namespace {

namespace fs = std::filesystem;
using ChainTurnJson = turn::test::Json;

class ChainTurnActions final : public workspace::WorkspaceAnalytics {
 public:
  void track_event(std::string_view, const nlohmann::ordered_json&) override {}
  void track_action(std::string_view, std::string_view, const nlohmann::ordered_json&) override {}
};

class ChainTurnOwnTools final : public turn::OwnToolCheck {
 public:
  bool is_own_tool_call(const harness::HelperToolCall&) override { return true; }
};

class ChainTurnTest : public turn::test::TurnFixture {
 protected:
  ChainTurnTest() {
    // The helper's copies where the application installs them: the permission tool approves the
    // hand-off's one plain command without a card.
    fs::create_directories(tools);
    fs::create_hard_link(LUMO_HELPER_PATH, tools / "lumo_handoff");
    fs::create_hard_link(LUMO_HELPER_PATH, tools / "lumo_permit");
    permit_tool = [this] { return std::optional<platform::CommandSpec>(platform::CommandSpec{.program = (tools / "lumo_permit").string()}); };
    bridge.set_jobs(jobs);
    jobs.set_chains(runner_of_chains);
    chain_steps = &runner_of_chains;
  }
  ~ChainTurnTest() override {
    runner_of_chains.join();
  }

  std::string handoff_call(std::string_view id, std::string_view tool_id, std::string_view note) {
    return R"({"text":"Handing over.","tool":{"name":"Bash","id":")" + std::string(tool_id) +
           R"(","input":{"command":")" + (tools / "lumo_handoff").string() + " " + std::string(id) + " done '" +
           std::string(note) + R"('","description":"Hand over"}}})";
  }

  fs::path tools = home.path() / ".lumo" / "skill" / "lumo";
  ChainTurnActions actions;
  lumo::testing::NoStoreEvents chat_events;
  turn::StoreChatFacts facts{data, nullptr, chat_events};
  lumo::testing::RecordingSurface surface;
  turn::AskState cards;
  turn::QuestionFlow flow{cards, surface, facts, log};
  ChainTurnOwnTools own;
  turn::RequestBridge bridge{flow, facts, own, base::Clock::system(), log};
  ChainJobs jobs{LoopServices{data, base::Clock::system(), log, &windows, nullptr}};
  turn::WatchState watch{data, bridge, base::Clock::system().wall_now(), log};
  ChainRunner runner_of_chains{ChainServices{data, base::Clock::system(), log, windows, actions, *turns, voice, active}};
};

TEST_F(ChainTurnTest, EachStepHandsOverThroughTheHelperAndTheNextGetsTheNote) {
  const std::string id = "ch-e2e0c0de";
  serve(R"({"side":"Chain title","steps":[)" + handoff_call(id, "toolu_h1", "built it: see README.md") +
        R"(,{"text":"Handed over, ending my turn."},)" + handoff_call(id, "toolu_h2", "reviewed: all good") +
        R"(,{"text":"Reviewed."}]})");
  // The steps' turns go through the turn runner, as the application wires it.
  runner_of_chains.attach(ChainTurns{.start_turn = [this](const std::string& folder, const std::string& sid,
                                                          std::string request, turn::TurnOptions options,
                                                          const turn::TurnOrigin& origin) {
    (void)runner->start_turn(folder, sid, std::move(request), false, true, std::nullopt, std::move(options), origin);
  }});
  records::Session made = make_chat();
  watch.activate_project_folder(project.string());

  records::Chain chain{.id = id,
                       .folder = project.string(),
                       .job = "add notes",
                       .steps = {{.agent = "claude", .part = "write the notes"}, {.agent = "claude", .part = "review them"}},
                       .status = "running"};
  fs::create_directories(home.path() / ".lumo");
  lumo::testing::write_text(home.path() / ".lumo" / "chains.json", *records::write_chains_json({chain}));
  auto where = runner_of_chains.start_chain_step(chain, 0, made.id, std::nullopt);
  ASSERT_TRUE(where.has_value()) << where.error().message();
  EXPECT_EQ(*where, "this chat");

  ASSERT_TRUE(wait_until(
      [&] {
        auto now = runner_of_chains.store().get_chain(id);
        return now && now->status == "done";
      },
      std::chrono::seconds(60))) << lumo::testing::read_text(home.path() / ".lumo" / "chains.json") << "\n"
       << ::testing::PrintToString(log.lines()) << "\n"
       << ChainTurnJson(transcript(made.id)).dump().substr(0, 4000);
  runner_of_chains.join();

  const records::Chain done = *runner_of_chains.store().get_chain(id);
  EXPECT_EQ(done.steps[0].status, "done");
  EXPECT_EQ(done.steps[0].note, "built it: see README.md");
  EXPECT_EQ(done.steps[1].status, "done");
  EXPECT_EQ(done.steps[1].note, "reviewed: all good");
  EXPECT_EQ(done.steps[1].sid, made.id);

  // The second step's prompt reached the agent with the first step's note.
  bool noted = false;
  for (const ChainTurnJson& body : model_requests())
    noted = noted || body.dump().find("Step 1 (Claude Code) handed over with this note:\\n---\\nbuilt it: see "
                                      "README.md\\n---") != std::string::npos;
  EXPECT_TRUE(noted);
  std::vector<std::string> entries;
  for (const ChainTurnJson& entry : transcript(made.id))
    if (entry.value("kind", "") == "chain") entries.push_back(entry.value("ev", ""));
  EXPECT_EQ(entries, (std::vector<std::string>{"step", "handover", "step", "done"}));
  for (const ChainTurnJson& entry : transcript(made.id))
    EXPECT_NE(entry.value("kind", ""), "user") << "a step's prompt is never recorded as the user's";
}

}  // namespace
}  // namespace lumo::chains
