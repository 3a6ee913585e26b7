/*
 * Follows an approved plan from the card to its two possible ends: handed to the next step of a
 * chain, or built by the chat itself. approve() puts an ExitPlanMode request through
 * answer_permission_request on a second thread, answers the card it raises and returns the JSON
 * the agent would get. PlanStepChats decides by chat id which end applies and records which one
 * was taken, so the tests check both the reply and the side effect.
 */
#include "turn/HelperPermissions.h"

#include "AskFixture.h"
#include "CaptureLogger.h"
#include "turn/OwnToolCheck.h"
#include "turn/QuestionFlow.h"

#include <gtest/gtest.h>

#include <future>

namespace lumo::turn {
namespace {

using lumo::testing::answer_for;
using lumo::testing::eventually;

// A chat in plan mode that is the plan step of a chain; the hand-over gives `handed`.
class PlanStepChats final : public ChatFacts {
 public:
  bool chat_exists(std::string_view, std::string_view) override { return true; }
  bool stop_requested(std::string_view) override { return false; }
  std::optional<std::string> chat_title(std::string_view) override { return std::nullopt; }
  // Every chat is in plan mode, so the two ids used below differ only in is_chain_plan_step().
  std::optional<std::string> permission_mode(std::string_view, std::string_view) override { return "plan"; }
  Result<std::string> leave_plan_mode(std::string_view, std::string_view) override {
    ++left_plan_mode;
    return std::string("auto");
  }
  void record_chat_event(std::string_view, std::string_view, const records::JsonValue&) override {}
  bool claude_auto_refused() override { return false; }
  bool is_chain_plan_step(std::string_view sid) override { return sid == "chat-plan"; }
  Result<void> hand_plan_to_chain(std::string_view, std::string_view plan) override {
    // Recorded before the result is returned, so a hand-over set to fail still shows up in
    // handed_plans.
    handed_plans.emplace_back(plan);
    return handed;
  }

  // Success unless a test assigns an Error.
  Result<void> handed;
  std::vector<std::string> handed_plans;
  int left_plan_mode = 0;
};

class NoOwnTools final : public OwnToolCheck {
 public:
  bool is_own_tool_call(const harness::HelperToolCall&) override { return false; }
};

class ChainPlanTest : public ::testing::Test {
 protected:
  // Claude Code's ExitPlanMode from `sid`, answered in the window with `label` (and own words).
  Json approve(std::string_view sid, std::string_view label, std::string_view words = "") {
    // The call waits for the user's answer, so it runs on its own thread while this one plays the
    // user.
    auto decided = std::async(std::launch::async, [this, sid = std::string(sid)] {
      Json request = {{"tool_name", "ExitPlanMode"}, {"input", {{"plan", "# Build it\nstep one"}}}};
      return answer_permission_request(flow, chats, own, "/projects/app", sid, records::JsonValue(request), log)
          .get();
    });
    // The card is raised on the other thread, so wait for it before reading its ask_id.
    EXPECT_TRUE(eventually([&] { return cards.current_card().has_value(); }));
    Json answer = answer_for(cards.current_card()->request.get()["ask_id"].get<std::uint64_t>(), label).get();
    // Own words go into the same entry as the label, so "Yes, implement" arrives together with a
    // wish for changes.
    if (!words.empty()) answer["answers"][0]["other"] = std::string(words);
    EXPECT_TRUE(flow.ask_submit(records::JsonValue(answer)));
    return decided.get();
  }

  lumo::testing::CaptureLogger log;
  lumo::testing::RecordingSurface surface;
  PlanStepChats chats;
  NoOwnTools own;
  AskState cards;
  QuestionFlow flow{cards, surface, chats, log};
};

TEST_F(ChainPlanTest, AnApprovedPlanOfAChainStepGoesToTheNextStep) {
  // The behavior is "deny" although the user approved: an allow would let this chat start
  // building, while the next step is meant to.
  EXPECT_EQ(approve("chat-plan", "Yes, implement"),
            (Json{{"behavior", "deny"},
                  {"message",
                   "The user approved the plan, and Lumo has handed it to the next step of the chain as the note. "
                   "Don't build it here, and don't run the handoff script: end your turn now — Lumo moves the chain "
                   "on when it ends."}}));
  EXPECT_EQ(chats.handed_plans, std::vector<std::string>{"# Build it\nstep one"});
  // A handed-over plan leaves the chat in plan mode, as this chat isn't the one to build it.
  EXPECT_EQ(chats.left_plan_mode, 0);

  // The error text goes into the message as it stands, with its own full stop, so the sentence
  // after it reads on correctly.
  chats.handed = Error("the chain was cancelled.");
  EXPECT_EQ(approve("chat-plan", "Yes, implement")["message"],
            "The user approved the plan, but Lumo couldn't hand it over: the chain was cancelled. Don't build it "
            "here; tell the user in one short sentence and end your turn.");
}

TEST_F(ChainPlanTest, OnlyAPlainApprovalOfAPlanStepIsHandedOn) {
  // Own words ask for a revision, in a chain too.
  EXPECT_EQ(approve("chat-plan", "Yes, implement", "smaller steps")["message"],
            "The user wants to keep planning: smaller steps. Stay in plan mode and revise the plan.");
  // A chat that is no chain step builds the plan itself.
  EXPECT_EQ(approve("chat-solo", "Yes, implement")["behavior"], "allow");
  // The one call comes from chat-solo; the revision request before it must not leave plan mode.
  EXPECT_EQ(chats.left_plan_mode, 1);
  EXPECT_TRUE(chats.handed_plans.empty());
}

}  // namespace
}  // namespace lumo::turn
