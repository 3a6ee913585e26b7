// The voice tools answer_ask and answer_review through the dispatcher: each call's answer, for good
// calls, missing and ill-typed arguments, and nothing waiting.
#include "../../turn/AskFixture.h"
#include "../live/LiveRig.h"
#include "turn/AskState.h"
#include "turn/QuestionFlow.h"
#include "turn/ReviewFlow.h"
#include "voice/tools/AnswerTools.h"
#include "voice/live/SpokenRequests.h"

#include <gtest/gtest.h>

namespace lumo::voice::live {
namespace {

using Json = nlohmann::ordered_json;

// Members are built in the order declared and destroyed in reverse, so the order matters: flow,
// reviews and answering are built from members above them, and tools is handed the address of
// answering. A new member belongs below whatever it uses.
class AnswerToolsTest : public ::testing::Test {
 protected:
  // The body runs before the members are destroyed, so the channels are closed and the runtime is
  // stopped while the cards, the flows and the dispatcher still exist.
  ~AnswerToolsTest() override {
    for (auto& waiter : waiters) waiter->close();
    rig.runtime.shutdown();
  }
  // Puts one Allow/Deny question in front of the chat sid. The id is drawn first because it goes
  // in twice, as the card's key and as ask_id inside its record.
  void add_permission_card(std::string sid) {
    auto waiter = std::make_shared<turn::AnswerChannel>();
    const std::uint64_t id = cards.next_card_id();
    Json question = {{"header", "Permission"},
                     {"question", "Claude wants to run — Bash: ls"},
                     {"options", Json::array({Json{{"label", "Allow"}}, Json{{"label", "Deny"}}})}};
    cards.add_card(id, std::move(sid),
                   records::JsonValue(Json{{"questions", Json::array({std::move(question)})}, {"ask_id", id}}), waiter);
    waiters.push_back(waiter);
  }
  // The answer the call got on the voice's queue.
  Json call(std::string_view name, Json args) {
    // Each call is made in a user turn of its own, so a case may repeat an earlier one.
    voice.cells->new_user_turn();
    tools.dispatch_voice_tool_call(voice, std::string(name), "call-" + std::to_string(++calls), std::move(args));
    // posted() hands over what was queued since the last look, so one call gives one item here
    // even late in a loop. Another count comes back as a JSON string, which equals no expected
    // object, and the mismatch then prints it.
    std::vector<VoiceOutbound> posted = rig.posted();
    if (posted.size() != 1) return Json("expected one answer, got " + std::to_string(posted.size()));
    return Json::parse(posted[0].payload)["toolResponse"]["functionResponses"][0]["response"];
  }

  LiveRig rig;
  lumo::testing::RecordingSurface surface;
  lumo::testing::NoChatFacts facts;
  turn::AskState cards;
  turn::QuestionFlow flow{cards, surface, facts, rig.log};
  lumo::testing::QuietReview window;
  platform::NoAnalytics analytics;
  turn::ReviewFlow reviews{rig.review, window, window, analytics, rig.data, nullptr, nullptr, rig.log};
  VoiceAnswerTools answering{AnswerToolParts{rig.data, flow, reviews}};
  VoiceToolDispatch tools{VoiceToolParts{
      ToolAnswerParts{rig.starts, rig.data, rig.clock, rig.log, &rig.analytics}, rig.runtime, rig.relays,
      rig.agent_parts, ScreenshotToolParts{rig.windows, rig.no_active_chat, {}}, {}, &answering}};
  VoiceContext voice = rig.context("chat-1", std::string("chat-1"));
  std::vector<std::shared_ptr<turn::AnswerChannel>> waiters;
  int calls = 0;
};

// The cases share one AskState and run in order. The first needs it empty, so it has to stay in
// front of those that add a card. Four cards are then added and one is answered, which leaves 3.
TEST_F(AnswerToolsTest, AnswerAsk) {
  // A missing answer, a number and arguments that aren't an object all get this one reply, which
  // lists the card's own labels.
  const Json unclear = {{"error", "Not understood. Ask the user to pick one of: Allow, Deny."}};
  struct Case {
    bool card;
    Json args;
    Json expected;
  } cases[] = {
      {false, {{"answer", "allow"}}, {{"error", "Nothing is waiting for an answer right now."}}},
      {true, Json::object(), unclear},
      {true, {{"answer", 1}}, unclear},
      {true, Json::array({"allow"}), unclear},
      {true, {{"answer", "please deny it"}}, {{"status", "Answered Deny; the agent continues."}}},
  };
  for (const Case& c : cases) {
    if (c.card) add_permission_card("chat-1");
    EXPECT_EQ(call("answer_ask", c.args), c.expected) << c.args.dump();
  }
  EXPECT_EQ(cards.card_count(), 3u);  // the unclear answers left their cards waiting
}

// The card that asks whether the project's own set-up script may run takes its yes from the
// user's click only: the voice's answer_ask is refused whatever it says, and the card waits on.
TEST_F(AnswerToolsTest, ACardForTheWindowAloneTakesNoSpokenAnswer) {
  auto waiter = std::make_shared<turn::AnswerChannel>();
  waiters.push_back(waiter);
  const std::uint64_t id = cards.next_card_id();
  Json question = {{"header", "Setup script"},
                   {"question", "Run this project's setup script?"},
                   {"options", Json::array({Json{{"label", "Run it"}}, Json{{"label", "Don't run it"}}})}};
  cards.add_card(id, std::string("chat-1"),
                 records::JsonValue(Json{{"questions", Json::array({std::move(question)})}, {"ask_id", id}}), waiter,
                 turn::CardAnswers::WindowOnly);
  // An exact label, a phrase around it, the bare number 1 and the declining label are refused
  // alike, so it doesn't matter whether the words would have matched an option.
  for (const char* answer : {"Run it", "yes, run it", "1", "Don't run it"})
    EXPECT_EQ(call("answer_ask", {{"answer", answer}}), Json({{"error", "That one needs your click in Lumo's window."}}))
        << answer;
  EXPECT_EQ(cards.card_count(), 1u);
  // An empty channel means that whoever waits on the card has been told nothing yet.
  EXPECT_FALSE(waiter->try_recv());
  EXPECT_TRUE(surface.window_events("ask://answered").empty());
  // The user's click in the window answers it.
  const Json answers = {{"ask_id", id}, {"answers", Json::array({Json{{"selected", Json::array({"Run it"})}}})}};
  ASSERT_TRUE(flow.ask_submit(records::JsonValue(answers)));
  // try_recv doesn't wait, so the answer has to be in the channel by the time ask_submit returns,
  // and it arrives as the same record the window sent.
  std::optional<records::JsonValue> answered = waiter->try_recv();
  ASSERT_TRUE(answered);
  EXPECT_EQ(answered->get(), answers);
}

TEST_F(AnswerToolsTest, AnswerReview) {
  const Json record = {{"instruction", "Fix the login bug"},
                       {"folder", rig.project},
                       {"destination", {{"target", {{"sid", "chat-9"}}}}}};
  struct Case {
    bool waiting;
    bool mega;
    Json args;
    Json expected;
  } cases[] = {
      {false, false, {{"decision", "approve"}}, {{"error", "No Review window is open."}}},
      {true, false, Json::object(), {{"error", "unknown decision \"\" — use approve, cancel or edit"}}},
      {true, false, {{"decision", "edit"}, {"text", 5}}, {{"error", "edit needs the whole revised request as text"}}},
      {true, false, {{"decision", "edit"}, {"text", "Fix the signup bug"}},
       {{"status",
         "The Review window now reads: \"Fix the signup bug\". Read the change back briefly and ask whether to send it."}}},
      {true, false, {{"decision", "cancel"}}, {{"status", "Cancelled — nothing was sent. Tell the user briefly."}}},
      {true, false, {{"decision", "approve"}},
       {{"status", "Approved — sent to the agent, it's working on it. Tell the user briefly. You have NO result yet. "
                   "Results arrive only as a message from Lumo. Until then never say it's done or describe an "
                   "outcome; if asked, say the agent is still working."}}},
      // One voice for every chat: the approval answers as a delivered request does, naming the chat.
      {true, true, {{"decision", "approve"}}, sent_answer("root", false, std::nullopt)},
      {false, true, {{"decision", "approve"}}, {{"error", "No Review window is open."}}},
  };
  for (const Case& c : cases) {
    // The config is written after the dispatcher was built, so the mode has to be read at the time
    // of the call. The same approve gives the long Approved text with voice_mega off and
    // sent_answer's text with it on.
    rig.write_config(Json{{"voice_mega", c.mega}});
    // Each case sets its own record, so it doesn't depend on what an earlier edit, cancel or
    // approve left behind. Where nothing should be waiting, a null record is set and taken out
    // again, which leaves the slot empty.
    rig.review.set(records::JsonValue(c.waiting ? record : Json()));
    if (!c.waiting) (void)rig.review.take();
    EXPECT_EQ(call("answer_review", c.args), c.expected) << c.args.dump();
  }
  // Waits for work the approvals may have started, since reviews uses the rig and the window,
  // which go away with the fixture.
  reviews.join();
}

}  // namespace
}  // namespace lumo::voice::live
