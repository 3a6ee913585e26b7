// The voice's answers to question cards: how spoken words pick a card's options, and how a card
// answered aloud moves through its questions and lets its agent go on.
#include "AskFixture.h"
#include "CaptureLogger.h"
#include "Matchers.h"
#include "turn/QuestionFlow.h"
#include "turn/SpokenAnswers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace lumo::turn {
namespace {

using Json = nlohmann::ordered_json;
using lumo::testing::FailsWith;
using lumo::testing::HasValue;

Json question(std::vector<std::string> labels, bool several = false, std::string header = "") {
  Json options = Json::array();
  for (std::string& label : labels) options.push_back(Json{{"label", std::move(label)}});
  Json made = Json::object();
  if (!header.empty()) made["header"] = header;
  made["question"] = "Which?";
  made["options"] = std::move(options);
  if (several) made["multiSelect"] = true;
  return made;
}

TEST(SpokenAnswersTest, WordsPickOptions) {
  using Labels = std::vector<std::string>;
  const std::optional<SpokenChoice> unclear;
  struct Case {
    Json question;
    std::string answer;
    std::optional<SpokenChoice> expected;
  } cases[] = {
      // A yes word picks the option with a positive label word; labels under 3 characters take no
      // part in containment.
      {question({"Yes", "No"}), "Yeah, go ahead", SpokenChoice{{"Yes"}, {}}},
      {question({"Allow", "Deny"}, false, "Permission"), "don't", SpokenChoice{{"Deny"}, {}}},
      // No words come before yes words.
      {question({"Allow", "Deny"}, false, "Permission"), "don't go", SpokenChoice{{"Deny"}, {}}},
      {question({"Red", "Green", "Blue"}), "the second one", SpokenChoice{{"Green"}, {}}},
      {question({"Only"}), "the second one", SpokenChoice{{"Only"}, {}}},
      {question({"Red", "Green", "Blue"}), "the last", SpokenChoice{{"Blue"}, {}}},
      {question({"Use Postgres", "Use SQLite"}), "use sqlite please", SpokenChoice{{"Use SQLite"}, {}}},
      {question({"Keep planning", "Implement"}), "  implement  ", SpokenChoice{{"Implement"}, {}}},
      // Case and punctuation don't matter; letters of any script count.
      {question({"Café", "Thé"}), "CAFÉ!", SpokenChoice{{"Café"}, {}}},
      // A strict question takes only its options; an ordinary one takes the user's words.
      {question({"Allow", "Deny"}, false, "Permission"), "what does it do", unclear},
      {question({"Wait", "Upgrade"}, false, "Subscription limit"), "hmm", unclear},
      {question({"Red", "Green"}), "  purple, maybe ", SpokenChoice{{}, "purple, maybe"}},
      {question({"Red", "Green"}), " ?! ", unclear},
      // A no with no negative option chooses nothing, and the yes words are not tried.
      {question({"Allow all", "Ask"}), "no, allow", SpokenChoice{{}, "no, allow"}},
      // Several at once.
      {question({"Tests", "Docs", "Lint"}, true), "both of them", SpokenChoice{{"Tests", "Docs", "Lint"}, {}}},
      {question({"Tests", "Docs", "Lint"}, true), "all but the last", SpokenChoice{{"Tests", "Docs", "Lint"}, {}}},
      {question({"Tests", "Docs", "Lint"}, true), "not all of them", SpokenChoice{{}, "not all of them"}},
      {question({"Tests", "Docs", "Lint"}, true), "docs and the first one", SpokenChoice{{"Tests", "Docs"}, {}}},
      {question({"Tests", "Docs", "Lint"}, true), "one and 3", SpokenChoice{{"Tests", "Lint"}, {}}},
      {question({"Tests", "Docs", "Lint"}, true), "", SpokenChoice{}},
      // A permission question is single-choice whatever it says.
      {question({"Allow", "Deny"}, true, "Permission"), "allow and deny", SpokenChoice{{"Allow"}, {}}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(match_spoken_answer(c.question, c.answer), c.expected) << c.answer << " on " << c.question.dump();
  EXPECT_EQ(question_option_labels(Json{{"options", Json::array({Json{{"label", 3}}, Json{{"label", "B"}}, 4})}}),
            (Labels{"B"}));
}

class VoiceAskAnswerTest : public ::testing::Test {
 protected:
  ~VoiceAskAnswerTest() override {
    for (auto& waiter : waiters) waiter->close();
  }
  // A card of `sid` with `questions`; its answer arrives on the returned channel.
  std::shared_ptr<AnswerChannel> add(std::optional<std::string> sid, Json questions) {
    auto waiter = std::make_shared<AnswerChannel>();
    const std::uint64_t id = cards.next_card_id();
    cards.add_card(id, std::move(sid), records::JsonValue(Json{{"questions", std::move(questions)}, {"ask_id", id}}),
                   waiter);
    waiters.push_back(waiter);
    return waiter;
  }

  lumo::testing::CaptureLogger log;
  lumo::testing::RecordingSurface surface;
  lumo::testing::NoChatFacts facts;
  AskState cards;
  QuestionFlow flow{cards, surface, facts, log};
  std::vector<std::shared_ptr<AnswerChannel>> waiters;
};

TEST_F(VoiceAskAnswerTest, ACardOfThreeQuestionsIsAnsweredOneCallAtATime) {
  auto waiter = add("chat-1", Json::array({question({"Red", "Green"}), question({"Tests", "Docs"}, true),
                                           Json{{"header", "Name"}, {"question", "What name?"}}}));
  // Words that name another chat are not recorded: the voice is told to ask the user.
  facts.other_chat_note = "Not recorded as an answer: the user's words name shop/login";
  EXPECT_THAT(flow.answer_ask_by_voice("chat-1", "the login one", false),
              FailsWith("Not recorded as an answer: the user's words name shop/login"));
  facts.other_chat_note.reset();
  auto first = flow.answer_ask_by_voice("chat-1", "green", false);
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_TRUE(first->starts_with("Recorded Green. Now Question 2 of 3: Which?")) << *first;
  auto second = flow.answer_ask_by_voice("chat-1", "both", false);
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_EQ(*second, "Recorded Tests + Docs. Now Question 3 of 3 (Name): What name?");
  EXPECT_EQ(cards.card_count(), 1u);
  EXPECT_THAT(flow.answer_ask_by_voice("chat-1", " Ada ", false),
              HasValue(std::string("Answered \"Ada\"; the agent continues.")));
  EXPECT_EQ(cards.card_count(), 0u);

  std::optional<records::JsonValue> answer = waiter->recv();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->get(),
            Json({{"answers",
                   Json::array({Json{{"header", "Which?"}, {"question", "Which?"}, {"selected", {"Green"}}, {"other", nullptr}},
                                Json{{"header", "Which?"},
                                     {"question", "Which?"},
                                     {"selected", {"Tests", "Docs"}},
                                     {"other", nullptr}},
                                Json{{"header", "Name"},
                                     {"question", "What name?"},
                                     {"selected", Json::array()},
                                     {"other", "Ada"}}})},
                  {"voice", true},
                  {"ask_id", 1}}));
  const std::vector<Json> events = surface.window_events("ask://answered");
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0], Json({{"ask_id", 1}, {"index", 0}, {"selected", {"Green"}}, {"other", nullptr}, {"next", 1}}));
  EXPECT_EQ(events[2]["next"], nullptr);
  // Answered by voice: the voice is not told of its own answer again.
  EXPECT_TRUE(surface.notes().empty() ||
              surface.notes().back().find("answered the agent's question in the window") == std::string::npos);
}

TEST_F(VoiceAskAnswerTest, WhatIsRefusedLeavesTheCardAsItWas) {
  // Nothing waits.
  EXPECT_THAT(flow.answer_ask_by_voice("chat-1", "yes", false), FailsWith("Nothing is waiting for an answer right now."));
  // A card shown for another chat is current, and the current card is the one answered.
  add("chat-2", Json::array({question({"Allow", "Deny"}, false, "Permission")}));
  EXPECT_THAT(flow.answer_ask_by_voice("chat-1", "what is it", false),
              FailsWith("Not understood. Ask the user to pick one of: Allow, Deny."));
  EXPECT_THAT(flow.answer_ask_by_voice("chat-1", "", false),
              FailsWith("Not understood. Ask the user to pick one of: Allow, Deny."));
  EXPECT_TRUE(surface.window_events("ask://answered").empty());
  EXPECT_EQ(cards.card_count(), 1u);
}

TEST_F(VoiceAskAnswerTest, WithNoCardOnShowACardIsForItsOwnChatsVoice) {
  add("chat-2", Json::array({question({"Allow", "Deny"}, false, "Permission")}));
  add(std::nullopt, Json::array({question({"Allow", "Deny"}, false, "Permission")}));
  ASSERT_TRUE(cards.hide_current());  // chat-2's card is put aside; the chatless card is current now
  ASSERT_TRUE(cards.hide_current());  // and put aside too: none is current
  ASSERT_FALSE(cards.current_card());
  EXPECT_THAT(flow.answer_ask_by_voice("chat-1", "allow", false), FailsWith("Nothing is waiting for an answer right now."));
  // A card without chat has no voice of its own outside the cross-chat modes.
  EXPECT_THAT(flow.answer_ask_by_voice("router", "allow", false), FailsWith("Nothing is waiting for an answer right now."));
  EXPECT_THAT(flow.answer_ask_by_voice("chat-2", "allow", false),
              HasValue(std::string("Answered Allow; the agent continues.")));
  EXPECT_THAT(flow.answer_ask_by_voice("router", "deny", true),
              HasValue(std::string("Answered Deny; the agent continues.")));
  EXPECT_EQ(cards.card_count(), 0u);
}

}  // namespace
}  // namespace lumo::turn
