#include "turn/QuestionFlow.h"

#include "AskFixture.h"
#include "CaptureLogger.h"
#include "TempDir.h"
#include "base/Clock.h"
#include "platform/DataFolder.h"
#include "records/Session.h"
#include "store/ChatStore.h"
#include "store/ChatTasks.h"
#include "store/Transcript.h"
#include "turn/AgentProcessEnd.h"
#include "turn/StoreChatFacts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <future>
#include <mutex>

namespace lumo::turn {
namespace {

using testing::answer_for;
using testing::eventually;
using testing::one_question;

class QuestionFlowTest : public ::testing::Test {
 protected:
  // Asks on a thread of its own, as an agent's request does.
  std::future<AskOutcome> ask(std::optional<std::string> sid, std::string_view question) {
    return std::async(std::launch::async, [this, sid, q = std::string(question)] {
      return flow.ask_user_questions(sid, records::JsonValue(one_question(q)));
    });
  }
  std::uint64_t current_id() {
    auto card = cards.current_card();
    return card ? card->request.get()["ask_id"].get<std::uint64_t>() : 0;
  }
  bool cards_are(std::size_t n) {
    return eventually([&] { return cards.card_count() == n; });
  }

  lumo::testing::TempDir home;
  lumo::testing::CaptureLogger log;
  platform::DataFolder data{home.path(), base::Clock::system(), log};
  lumo::testing::NoStoreEvents events;
  StoreChatFacts chats{data, nullptr, events};
  lumo::testing::RecordingSurface surface;
  AskState cards;
  QuestionFlow flow{cards, surface, chats, log};
};

// What the flow tells the attention list, in order.
class RecordingAttention final : public ChatAttention {
 public:
  void notify_attention(std::string_view folder, std::string_view sid, AttentionNeed need) override {
    add("notify " + std::string(folder) + " " + std::string(sid) + " " + std::to_string(static_cast<int>(need)));
  }
  void clear_attention(std::string_view sid) override { add("clear " + std::string(sid)); }
  std::vector<std::string> calls() {
    std::lock_guard lock(m_mutex);
    return m_calls;
  }

 private:
  void add(std::string call) {
    std::lock_guard lock(m_mutex);
    m_calls.push_back(std::move(call));
  }
  std::mutex m_mutex;
  std::vector<std::string> m_calls;
};

// A chat with a card waits for the user (a permission when the first question's header says so)
// until its last card is gone, answered or cancelled; a card of a chat no project holds raises
// nothing.
TEST_F(QuestionFlowTest, AChatWithACardWaitsUntilItsLastCardGoes) {
  RecordingAttention attention;
  QuestionFlow watched{cards, surface, chats, log, nullptr, &attention};
  const std::string project = (home.path() / "shop").string();
  std::filesystem::create_directories(project);
  records::Session chat;
  chat.id = "chat-a";
  chat.folder = project;
  store::save_session(data, project, chat);
  Json permission = one_question("Run it?");
  permission["questions"][0]["header"] = "Permission";
  auto first = std::async(std::launch::async, [&] { return watched.ask_user_questions("chat-a", records::JsonValue(permission)); });
  ASSERT_TRUE(cards_are(1));
  auto second = std::async(std::launch::async, [&] {
    return watched.ask_user_questions("chat-a", records::JsonValue(one_question("And then?")));
  });
  auto stray = std::async(std::launch::async, [&] {
    return watched.ask_user_questions("no-such-chat", records::JsonValue(one_question("Who?")));
  });
  ASSERT_TRUE(cards_are(3));
  EXPECT_EQ(attention.calls(), (std::vector<std::string>{"notify " + project + " chat-a 1", "notify " + project + " chat-a 0"}));

  // One card answered, one left: the chat still waits.
  ASSERT_TRUE(watched.ask_submit(answer_for(current_id(), "Yes")));
  ASSERT_TRUE(first.get().answered);
  EXPECT_EQ(attention.calls().size(), 2u);
  watched.cancel_chat_questions("chat-a", kTurnEnded);
  ASSERT_TRUE(second.get().answered);
  EXPECT_EQ(attention.calls().at(2), "clear chat-a");
  for (const std::string& call : attention.calls()) EXPECT_EQ(call.find("no-such-chat"), std::string::npos) << call;
  watched.cancel_chat_questions("no-such-chat", kTurnEnded);
  EXPECT_TRUE(stray.get().answered);
}

TEST_F(QuestionFlowTest, TwoChatsAreAnsweredOneAfterTheOther) {
  auto first = ask("chat-a", "First?");
  ASSERT_TRUE(cards_are(1));
  auto second = ask("chat-b", "Second?");
  ASSERT_TRUE(cards_are(2));
  EXPECT_EQ(cards.current_chat(), "chat-a");
  // Each ask sends its note from its own thread, so the two notes may come in either order: the
  // second chat's card is noted as hidden behind the first's.
  const Json second_hidden = {{"sid", "chat-b"}, {"hidden", true}};
  ASSERT_TRUE(eventually([&] {
    const auto hidden = surface.events("lumo://ask-hidden");
    return std::find(hidden.begin(), hidden.end(), second_hidden) != hidden.end();
  }));

  ASSERT_TRUE(flow.ask_submit(answer_for(current_id(), "Yes")));
  AskOutcome a = first.get();
  ASSERT_TRUE(a.answered);
  EXPECT_EQ(a.answer.get()["answers"][0]["selected"][0], "Yes");
  ASSERT_TRUE(eventually([&] { return cards.current_chat() == "chat-b" && surface.opens() == 2; }));
  ASSERT_TRUE(flow.ask_submit(answer_for(current_id(), "No")));
  EXPECT_EQ(second.get().answer.get()["answers"][0]["selected"][0], "No");
  EXPECT_FALSE(flow.ask_submit(records::JsonValue(Json{{"ask_id", -1}})));
}

// An answer for a card that no longer waits (answered already, cancelled with its turn, or not the
// card on show) is refused with words the page shows, and changes nothing.
TEST_F(QuestionFlowTest, AnAnswerForACardThatNoLongerWaitsIsRefused) {
  auto first = ask("chat-a", "First?");
  ASSERT_TRUE(cards_are(1));
  const std::uint64_t answered = current_id();
  auto second = ask("chat-b", "Second?");
  ASSERT_TRUE(cards_are(2));
  ASSERT_TRUE(flow.ask_submit(answer_for(answered, "Yes")));
  EXPECT_EQ(first.get().answer.get()["answers"][0]["selected"][0], "Yes");
  ASSERT_TRUE(eventually([&] { return cards.current_chat() == "chat-b"; }));
  const std::uint64_t shown = current_id();
  auto third = ask("chat-c", "Third?");
  ASSERT_TRUE(cards_are(2));
  flow.cancel_chat_questions_on_stop("chat-b");
  EXPECT_EQ(second.get().answer.get(), cancel_answer(kUserStopped));
  ASSERT_TRUE(eventually([&] { return cards.current_chat() == "chat-c"; }));
  const std::uint64_t waiting = current_id();
  auto fourth = ask("chat-d", "Fourth?");
  ASSERT_TRUE(cards_are(2));
  const std::uint64_t behind = waiting + 1;

  for (const std::uint64_t stale : {answered, shown, behind, waiting + 100}) {
    auto refused = flow.ask_submit(answer_for(stale, "No"));
    ASSERT_FALSE(refused) << stale;
    EXPECT_EQ(refused.error().message(), "That question no longer waits for an answer.");
  }
  EXPECT_EQ(cards.card_count(), 2u);
  EXPECT_EQ(current_id(), waiting);
  ASSERT_TRUE(flow.ask_submit(answer_for(waiting, "Yes")));
  EXPECT_TRUE(third.get().answered);
  flow.cancel_all_for_quit();
  EXPECT_EQ(fourth.get().answer.get(), cancel_answer(kLumoQuitting));
}

TEST_F(QuestionFlowTest, AHiddenCardWaitsUntilReopened) {
  auto first = ask("chat-a", "First?");
  ASSERT_TRUE(cards_are(1));
  auto later = ask("chat-a", "Later?");
  ASSERT_TRUE(cards_are(2));
  flow.ask_hide();
  // The chat's younger card does not come forward while its oldest is put aside (the window goes
  // with the next pass over the cards, which may run on another thread).
  EXPECT_FALSE(cards.current_card().has_value());
  EXPECT_TRUE(eventually([&] { return !surface.shown(); }));
  EXPECT_EQ(cards.pending_for("chat-a").get()["count"], 2);

  ASSERT_TRUE(flow.reopen_question_window("chat-a"));
  EXPECT_TRUE(surface.shown());
  ASSERT_TRUE(flow.ask_submit(answer_for(current_id(), "Yes")));
  EXPECT_TRUE(first.get().answered);
  ASSERT_TRUE(eventually([&] { return cards.current_card().has_value(); }));
  flow.cancel_chat_questions("chat-a", kTurnEnded);
  AskOutcome cancelled = later.get();
  EXPECT_EQ(cancelled.answer.get(), cancel_answer(kTurnEnded));
}

TEST_F(QuestionFlowTest, CancellingTheShownChatShowsTheNext) {
  auto first = ask("chat-a", "First?");
  ASSERT_TRUE(cards_are(1));
  auto second = ask("chat-b", "Second?");
  ASSERT_TRUE(cards_are(2));
  flow.cancel_chat_questions_on_stop("chat-a");
  EXPECT_EQ(first.get().answer.get(), cancel_answer(kUserStopped));
  ASSERT_TRUE(eventually([&] { return cards.current_chat() == "chat-b"; }));
  EXPECT_TRUE(surface.window_events("ask://refresh").empty());
  // The last card gone, an open page of the question window is told to read again.
  flow.cancel_chat_questions_on_stop("chat-b");
  EXPECT_EQ(second.get().answer.get(), cancel_answer(kUserStopped));
  EXPECT_FALSE(surface.window_events("ask://refresh").empty());
  second = ask("chat-b", "Second?");
  ASSERT_TRUE(cards_are(1));
  // A chat without cards is cancelled quietly, twice over.
  flow.cancel_chat_questions("chat-z", kChatDeleted);
  flow.cancel_chat_questions("chat-z", kChatDeleted);
  flow.cancel_all_for_quit();
  EXPECT_EQ(second.get().answer.get(), cancel_answer(kLumoQuitting));
  // Once quitting, a new question is answered as cancelled at once.
  EXPECT_EQ(flow.ask_user_questions("chat-c", records::JsonValue(one_question("Late?"))).answer.get(),
            cancel_answer(kLumoQuitting));
}

TEST_F(QuestionFlowTest, AWindowThatFailsDropsItsCardAndTriesTheNext) {
  surface.set_fail(true);
  AskOutcome outcome = flow.ask_user_questions("chat-a", records::JsonValue(one_question("Q?")));
  EXPECT_FALSE(outcome.answered);
  EXPECT_EQ(outcome.error.rfind("ask channel closed: ", 0), 0u) << outcome.error;
  EXPECT_EQ(cards.card_count(), 0u);
  ASSERT_FALSE(log.lines().empty());
  EXPECT_EQ(log.lines().back(), "[lumo] the question window didn't open: no display");
}

TEST_F(QuestionFlowTest, TheCardsNoteTellsWhyTheAgentAsksAndTheStepItIsOn) {
  lumo::testing::TempDir project;
  const std::string folder = project.path().string();
  const records::Session chat = store::create_session(data, folder, "claude");
  const std::string long_message(700, 'a');
  // The voice's own words during a turn are kept as said lines: they are not the agent's message.
  for (const Json& entry :
       {Json{{"kind", "agent"}, {"text", "an older message"}},
        Json{{"kind", "agent"}, {"text", "  " + long_message}}, Json{{"kind", "user"}, {"text", "ok"}},
        Json{{"kind", "agent"}, {"text", "It's on it."}, {"said", true}}})
    ASSERT_TRUE(store::append_transcript_entry(data, folder, chat.id, entry));
  store::save_chat_tasks(data, folder, chat.id,
                         {Json{{"title", "Plan"}, {"status", "pending"}},
                          Json{{"title", "Write tests"}, {"status", "in_progress"}},
                          Json{{"title", "Ship"}, {"status", "ongoing"}}});

  Json request = one_question("First?");
  request["questions"].push_back(Json{{"question", "  Second?  "}});
  auto asked = std::async(std::launch::async, [&] {
    return flow.ask_user_questions(chat.id, records::JsonValue(request));
  });
  ASSERT_TRUE(eventually([&] { return !surface.notes().empty(); }));
  const std::string note = surface.notes()[0];
  const std::string head =
      "The coding agent needs the user's input — a question window is open on their screen.\n"
      "Why it's asking — the agent's last message: \"" + std::string(599, 'a') + "…\"\n"
      "The step it is on: Write tests\n"
      "Question 1 of 2: First?\n";
  EXPECT_EQ(note.substr(0, head.size()), head);
  EXPECT_NE(note.find("(or their own answer)\nThe other questions (one at a time, in order): 2. Second?\nTell the "
                      "user briefly"),
            std::string::npos)
      << note;
  flow.cancel_chat_questions(chat.id, kTurnEnded);
  EXPECT_TRUE(asked.get().answered);

  // A chat that no project holds: the note has neither line.
  auto plain = ask("chat-nowhere", "Plain?");
  std::string plain_note;
  ASSERT_TRUE(eventually([&] {
    for (const std::string& text : surface.notes())
      if (text.find("Plain?") != std::string::npos) plain_note = text;
    return !plain_note.empty();
  }));
  EXPECT_EQ(plain_note.find("Why it's asking"), std::string::npos);
  EXPECT_EQ(plain_note.find("The step it is on"), std::string::npos);
  flow.cancel_chat_questions("chat-nowhere", kTurnEnded);
  plain.get();
}

TEST(CheckQuestionRequest, FirstFaultIsReported) {
  struct Row {
    Json request;
    const char* error;
  } rows[] = {
      {Json{{"other", 1}}, "Nothing to ask: `questions` must be a list of questions."},
      {Json{{"questions", Json::array()}}, "Nothing to ask: `questions` is empty."},
      {Json::array({1}), "Question 1 isn't an object with a `question`."},
      {Json::array({Json{{"question", "ok"}}, Json{{"question", "   "}}}), "Question 2 has no `question` text."},
      {Json::array({Json{{"question", "q"}, {"options", "a"}}}), "Question 1's `options` must be a list."},
      {Json::array({Json{{"question", "q"}, {"options", Json::array({"a"})}}}),
       "Question 1 has an option with no `label`."},
  };
  for (const Row& row : rows) {
    auto checked = check_question_request(records::JsonValue(row.request));
    ASSERT_FALSE(checked) << row.error;
    EXPECT_EQ(checked.error().message(), row.error);
  }
  EXPECT_TRUE(check_question_request(records::JsonValue(Json::array({Json{{"question", "q"}, {"options", nullptr}}}))));
}

// The end of a chat's kept agent process refuses the chat's open cards with the reason and takes
// them away; another chat's card and a chat without cards are left alone.
TEST_F(QuestionFlowTest, TheEndOfAnAgentProcessRefusesItsChatsCards) {
  const auto hook = on_agent_process_end(flow);
  hook("chat-without-cards");
  Json permission = one_question("Run it?");
  permission["questions"][0]["header"] = "Permission";
  auto mine = std::async(std::launch::async, [&] { return flow.ask_user_questions("chat-a", records::JsonValue(permission)); });
  auto other = ask("chat-b", "Which one?");
  ASSERT_TRUE(cards_are(2));

  hook("chat-a");
  const AskOutcome outcome = mine.get();
  ASSERT_TRUE(outcome.answered);
  EXPECT_NE(outcome.answer.get().dump().find("the agent's process ended"), std::string::npos)
      << outcome.answer.get().dump();
  EXPECT_TRUE(cards_are(1));
  flow.cancel_chat_questions("chat-b", kTurnEnded);
  EXPECT_TRUE(other.get().answered);
}

}  // namespace
}  // namespace lumo::turn
