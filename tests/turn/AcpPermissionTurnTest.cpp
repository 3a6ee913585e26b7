// A protocol agent's permission request during a chat's turn, end to end: the fake agent of
// tests/fakes/acp-agent asks, the request becomes a card in the question flow, the user's answer
// goes back to the agent, and a turn's end cancels a card that still waits.
#include "AskFixture.h"
#include "TempDir.h"
#include "TurnFixture.h"
#include "harness/acp/AcpLaunch.h"
#include "harness/acp/AcpTurn.h"
#include "harness/histories/ToolEvents.h"
#include "platform/ProcessCommand.h"
#include "store/ChatFolders.h"
#include "turn/AgentPermissions.h"
#include "turn/FlowQuestionCards.h"
#include "turn/QuestionFlow.h"
#include "turn/StoreChatFacts.h"

#include <gmock/gmock.h>

#include <atomic>
#include <fstream>
#include <thread>

namespace lumo::turn::test {
namespace {

class AcpPermissionTurnTest : public TurnFixture {
 public:
  AcpPermissionTurnTest() {
    platform::start_child_thread(base::Clock::system(), log);
    make_permission = agent_permission_maker(flow, nullptr, log);
  }
  ~AcpPermissionTurnTest() override {
    if (turn_thread.joinable()) turn_thread.join();
    if (sender) sender->join();
    sender.reset();
    runner.reset();
  }

  // The fake agent runs `prompt` steps as the real adapter of `as` answers.
  void agent(const Json& prompt, std::string as = "opencode") {
    fake_acp_agent(Json{{"as", std::move(as)}, {"prompt", prompt}});
    runner.emplace(make_services(events, &cards_seam));
  }

  records::Session opencode_chat(std::string mode) { return acp_chat("opencode", std::move(mode)); }

  void start(const records::Session& chat) {
    turn_thread = std::thread([this, sid = chat.id] {
      reply = runner->start_turn(project.string(), sid, "tidy up", true, true, std::nullopt, {});
    });
  }

  // The card that waits, once there is one.
  std::optional<CurrentCard> waiting_card() {
    std::optional<CurrentCard> card;
    lumo::testing::eventually([&] { return (card = cards.current_card()).has_value(); });
    return card;
  }

  lumo::testing::RecordingSurface surface;
  StoreChatFacts facts{data, &*turns, windows};
  AskState cards;
  QuestionFlow flow{cards, surface, facts, log};
  FlowQuestionCards cards_seam{flow};
  std::thread turn_thread;
  TurnReply reply;
};

std::uint64_t ask_id_of(const CurrentCard& card) {
  return card.request.get()["ask_id"].get<std::uint64_t>();
}

// Compared without regard to the members' order.
nlohmann::json unordered(const Json& value) {
  return nlohmann::json::parse(value.dump());
}

const Json kOptions = Json::array({Json{{"optionId", "once"}, {"name", "Allow"}, {"kind", "allow_once"}},
                                   Json{{"optionId", "no"}, {"name", "Reject"}, {"kind", "reject_once"}}});

Json permission_step(std::string kind, std::string path) {
  return Json{{"permission", {{"toolCall", {{"toolCallId", "p1"}, {"title", "Remove notes"}, {"kind", std::move(kind)},
                                            {"locations", Json::array({Json{{"path", std::move(path)}}})}}},
                              {"options", kOptions}}},
              {"say", true}};
}

TEST_F(AcpPermissionTurnTest, TheUsersAnswerOnTheCardReachesTheAgent) {
  agent(Json::array({permission_step("delete", (project / "notes.md").string()), Json{{"stop_reason", "end_turn"}}}));
  const records::Session chat = opencode_chat("ask-destructive");
  start(chat);

  auto card = waiting_card();
  ASSERT_TRUE(card);
  EXPECT_EQ(card->sid, chat.id);
  const Json& question = card->request.get()["questions"][0];
  EXPECT_EQ(question["question"], "OpenCode wants to: Remove notes");
  EXPECT_EQ(question["options"], Json::array({Json{{"label", "Allow"}}, Json{{"label", "Reject"}}}));
  ASSERT_TRUE(flow.ask_submit(lumo::testing::answer_for(ask_id_of(*card), "Reject")));
  turn_thread.join();

  auto outcome = received("permission-outcome");
  ASSERT_EQ(outcome.size(), 1u) << reply.failure.value_or("no failure");
  EXPECT_EQ(unordered(outcome[0]["outcome"]), nlohmann::json({{"outcome", "selected"}, {"optionId", "no"}}));
  EXPECT_FALSE(reply.failure) << *reply.failure;
  bool denied = false;
  for (const Json& entry : transcript(chat.id))
    denied = denied || (entry.value("kind", "") == "permission" && entry.value("decision", "") == "denied");
  EXPECT_TRUE(denied);
}

TEST_F(AcpPermissionTurnTest, TheChatsModeDecidesWithoutACardWhereItAllows) {
  // An edit inside the project passes in "ask-destructive"; the agent hears "allowed" at once.
  agent(Json::array({permission_step("edit", (project / "notes.md").string()), Json{{"stop_reason", "end_turn"}}}));
  const records::Session chat = opencode_chat("ask-destructive");
  start(chat);
  turn_thread.join();
  auto outcome = received("permission-outcome");
  ASSERT_EQ(outcome.size(), 1u) << reply.failure.value_or("no failure");
  EXPECT_EQ(unordered(outcome[0]["outcome"]), nlohmann::json({{"outcome", "selected"}, {"optionId", "once"}}));
  EXPECT_EQ(surface.opens(), 0);
}

TEST_F(AcpPermissionTurnTest, AnEditOfTheChatsOwnRecordsIsTheUsersToAllow) {
  // Codex writes its helper requests through the helper's command; the chat's folder, whose
  // session.json sets the next turn's mode, is not the agent's to edit unasked.
  const records::Session chat = acp_chat("codex", "ask-destructive");
  const fs::path record = *store::session_dir(data, project.string(), chat.id) / "session.json";
  agent(Json::array({permission_step("edit", record.string()), Json{{"stop_reason", "end_turn"}}}), "codex");
  start(chat);
  auto card = waiting_card();
  ASSERT_TRUE(card) << "the edit was allowed without asking";
  ASSERT_TRUE(flow.ask_submit(lumo::testing::answer_for(ask_id_of(*card), "Reject")));
  turn_thread.join();
  auto outcome = received("permission-outcome");
  ASSERT_EQ(outcome.size(), 1u) << reply.failure.value_or("no failure");
  EXPECT_EQ(unordered(outcome[0]["outcome"]), nlohmann::json({{"outcome", "selected"}, {"optionId", "no"}}));
}

TEST_F(AcpPermissionTurnTest, ACardCancelledWithItsChatAnswersTheAgentCancelled) {
  // The cancel answer names "Deny" for the helper; an agent option of that name is not chosen.
  const Json options = Json::array({Json{{"optionId", "yes"}, {"name", "Allow"}, {"kind", "allow_once"}},
                                    Json{{"optionId", "deny"}, {"name", "Deny"}, {"kind", "reject_once"}}});
  agent(Json::array({Json{{"permission", {{"toolCall", {{"toolCallId", "p1"}, {"title", "Run tests"}, {"kind", "execute"}}},
                                          {"options", options}}}},
                     Json{{"stop_reason", "end_turn"}}}));
  const records::Session chat = opencode_chat("ask");
  start(chat);
  ASSERT_TRUE(waiting_card());
  flow.cancel_chat_questions(chat.id, kTurnEnded);
  turn_thread.join();
  auto outcome = received("permission-outcome");
  ASSERT_EQ(outcome.size(), 1u) << reply.failure.value_or("no failure");
  EXPECT_EQ(unordered(outcome[0]["outcome"]), nlohmann::json({{"outcome", "cancelled"}}));
  EXPECT_FALSE(cards.current_card());
}

// The agent asks and can no longer hear the answer: it ends while the card waits, or answers its
// prompt right after asking. The turn ends then, not once the user answers, and the card goes.
TEST_F(AcpPermissionTurnTest, ACardTheAgentCanNoLongerHearGoesWithItsTurn) {
  // Sent as it is, so that the agent goes on without waiting for the answer.
  const Json params = {{"sessionId", "ses_d71e308c6ffeUoh67NR8vJJG2P"},
                       {"toolCall", {{"toolCallId", "p1"}, {"title", "Run tests"}, {"kind", "execute"}}},
                       {"options", kOptions}};
  const std::string ask = Json{
      {"jsonrpc", "2.0"},
      {"id", "ask-1"},
      {"method", "session/request_permission"},
      {"params", params}}.dump();
  struct Case {
    const char* name;
    Json then;
    std::optional<std::string> failure;  // a part of the turn's failure; none: no failure
  };
  const Case cases[] = {
      {"it exits", Json::array({Json{{"stderr", "crashed while asking\n"}}, Json{{"exit", 7}}}),
       "crashed while asking"},
      {"it answers its prompt", Json::array({Json{{"stop_reason", "end_turn"}}}), std::nullopt},
  };
  const fs::path card_shown = project / "card-shown";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(card_shown);
    // The agent goes on once the card is there, so that its end finds the card waiting.
    Json steps = Json::array({Json{{"raw", ask}}, Json{{"wait_file", card_shown.string()}}});
    for (const Json& step : c.then)
      steps.push_back(step);
    agent(steps);
    const records::Session chat = opencode_chat("ask");
    std::atomic<bool> ended{false};
    turn_thread = std::thread([&, sid = chat.id] {
      reply = runner->start_turn(project.string(), sid, "tidy up", true, true, std::nullopt, {});
      ended.store(true);
    });
    const bool shown =
        lumo::testing::eventually([&] { return cards.current_card().has_value(); }, std::chrono::seconds(15));
    std::ofstream(card_shown) << "";
    EXPECT_TRUE(shown);
    const bool in_time = lumo::testing::eventually([&] { return ended.load(); }, std::chrono::seconds(15));
    if (!in_time) flow.cancel_chat_questions(chat.id, kTurnEnded);  // lets the turn end, to fail
    turn_thread.join();
    ASSERT_TRUE(in_time) << "the turn waited for the answer to a card its agent can't hear";
    EXPECT_FALSE(cards.current_card());
    if (c.failure) {
      ASSERT_TRUE(reply.failure);
      EXPECT_THAT(*reply.failure, ::testing::HasSubstr(*c.failure));
    } else {
      EXPECT_FALSE(reply.failure) << *reply.failure;
    }
    bool cancelled = false;
    for (const Json& entry : transcript(chat.id))
      cancelled = cancelled ||
                  (entry.value("kind", "") == "permission" && entry.value("decision", "") == "cancelled");
    EXPECT_TRUE(cancelled);
  }
}

TEST_F(AcpPermissionTurnTest, TheTurnsOwnChoiceIsTheLabelPickedOrNoneWhenCancelled) {
  const records::Session chat = opencode_chat("ask");
  struct Case {
    std::optional<std::string> pick;  // none: the chat's cards are cancelled
    std::optional<std::string> want;
  };
  const Case cases[] = {{"Use API", "Use API"}, {"Stop", "Stop"}, {std::nullopt, std::nullopt}};
  for (const Case& c : cases) {
    std::optional<std::string> got;
    std::thread asking([&] {
      got = cards_seam.ask_choice(chat.id, "Continue on the API?", "Subscription limit", "Use API", "bills the API",
                                  "Stop", "wait");
    });
    auto card = waiting_card();
    ASSERT_TRUE(card);
    const Json& question = card->request.get()["questions"][0];
    EXPECT_EQ(question["header"], "Subscription limit");
    EXPECT_EQ(question["options"][0], Json({{"label", "Use API"}, {"description", "bills the API"}}));
    if (c.pick)
      ASSERT_TRUE(flow.ask_submit(lumo::testing::answer_for(ask_id_of(*card), *c.pick)));
    else
      flow.cancel_chat_questions(chat.id, kTurnEnded);
    asking.join();
    EXPECT_EQ(got, c.want);
  }
}

// A question answered while the turn runs (the helper's card, recorded as the answer comes) lands in
// the transcript where the chat showed it: after the agent's text that came before it, before
// what the agent says after, though that text is written only at the turn's end.
TEST_F(AcpPermissionTurnTest, AQuestionAnsweredDuringTheTurnKeepsItsPlaceInTheTranscript) {
  const fs::path go_on = dir.path() / "go-on";
  auto text = [](std::string words) {
    return Json{
        {"update",
         {{"sessionUpdate", "agent_message_chunk"}, {"content", {{"type", "text"}, {"text", words}}}}}};
  };
  agent(Json::array({text("Looking at the notes."), Json{{"wait_file", go_on.string()}},
                     text("Removed them."), Json{{"stop_reason", "end_turn"}}}));
  const records::Session chat = opencode_chat("ask-destructive");
  start(chat);
  ASSERT_TRUE(lumo::testing::eventually([&] {
    for (const Json& event : windows.session_events())
      if (event.value("text", "") == "Looking at the notes.") return true;
    return false;
  }));
  facts.record_chat_event(project.string(), chat.id,
                          records::JsonValue(Json{{"kind", "question"},
                                                  {"question", {{"questions", Json::array()}}},
                                                  {"answer", {{"answers", Json::array()}}}}));
  // The windows hear of it as of the turn's events, kept for a window that opens the chat now.
  const std::vector<Json> shown = windows.session_events();
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown.back().value("kind", ""), "question");
  EXPECT_TRUE(shown.back().contains("seq")) << shown.back().dump();
  lumo::testing::write_text(go_on, "");
  turn_thread.join();
  EXPECT_FALSE(reply.failure) << *reply.failure;

  std::vector<std::string> kinds;
  for (const Json& entry : transcript(chat.id)) {
    const std::string kind = entry.value("kind", "");
    if (kind == "agent" || kind == "question") kinds.push_back(kind + ":" + entry.value("text", ""));
  }
  EXPECT_THAT(kinds,
              ::testing::ElementsAre("agent:Looking at the notes.", "question:", "agent:Removed them."));
  // Once the turn is over, an entry goes straight to the transcript.
  facts.record_chat_event(project.string(), chat.id,
                          records::JsonValue(Json{{"kind", "report"}, {"text", "late"}}));
  EXPECT_EQ(transcript(chat.id).back().value("text", ""), "late");
}

}  // namespace
}  // namespace lumo::turn::test
