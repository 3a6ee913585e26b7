#include "commands/AskCommands.h"
#include "commands/ChatSideWork.h"

#include "CommandFixture.h"
#include "store/EventSink.h"
#include "turn/QuestionFlow.h"
#include "turn/ReviewFlow.h"
#include "turn/StoreChatFacts.h"
#include "turn/TurnNeighbours.h"

#include <nlohmann/json.hpp>

#include <future>
#include <string>
#include <thread>
#include <vector>

namespace lumo::commands {
namespace {

using Json = nlohmann::ordered_json;

class RecordingSideWork final : public ChatSideWork {
 public:
  void close_chat_terminals(std::string_view sid) override { ended.push_back("terminals " + std::string(sid)); }
  void stop_run_in_background(std::string_view sid) override { ended.push_back("run " + std::string(sid)); }
  void stop_chat_setup(std::string_view) override {}
  void close_folder_terminals(std::string_view) override {}
  void stop_runs_for_folders(const std::vector<std::string>&) override {}
  void forget_chat_run_files(std::string_view) override {}
  std::vector<std::string> ended;
};

class AskCommandsTest : public testing::CommandFixture {
 protected:
  void SetUp() override {
    CommandFixture::SetUp();
    add_ask_commands(*registry);
  }
  testing::stand_in::DroppedEvents events;
  turn::StoreChatFacts chats{data, nullptr, events};
  testing::stand_in::QuietAsk window;
  turn::AskState cards;
  turn::QuestionFlow flow{cards, window, chats, log};
};

TEST_F(AskCommandsTest, ChatEndEndsTheTerminalsThenTheRunScript) {
  EXPECT_EQ(call("chat_end", R"({"folder":"/p","sid":"c1"})").body, "null");  // nothing to end yet
  RecordingSideWork work;
  stand_ins.side_work = &work;
  EXPECT_FALSE(call("chat_end", R"({"folder":"/p"})").ok);
  EXPECT_TRUE(work.ended.empty());
  EXPECT_EQ(call("chat_end", R"({"folder":"/p","sid":"c1"})").body, "null");
  EXPECT_EQ(work.ended, (std::vector<std::string>{"terminals c1", "run c1"}));
}

TEST_F(AskCommandsTest, ArgumentsAndAnswers) {
  stand_ins.questions = &flow;

  struct Row {
    const char* command;
    const char* args;
    bool ok;
    const char* body;
  } rows[] = {
      {"ask_get", "{}", true, "null"},
      {"ask_pending_for", R"({"sid":"c"})", true, "null"},
      {"ask_submit", R"({"answers":{"ask_id":"7"}})", false, "No card named."},
      {"ask_submit", R"({"answers":{"ask_id":1.5}})", false, "No card named."},
      // No card of that id waits: the page is told.
      {"ask_submit", R"({"answers":{"ask_id":7}})", false, "That question no longer waits for an answer."},
      {"ask_goto", R"({"askId":1,"step":0})", true, "null"},
  };
  for (const Row& row : rows) {
    auto reply = call(row.command, row.args);
    EXPECT_EQ(reply.ok, row.ok) << row.command << " " << row.args;
    EXPECT_EQ(reply.body, row.body) << row.command << " " << row.args;
  }

  auto asked = std::async(std::launch::async, [&] {
    return flow.ask_user_questions("chat-1", records::JsonValue(Json{{"questions", {{{"question", "Go?"}}}}}));
  });
  while (!cards.current_card()) std::this_thread::yield();
  Json shown = Json::parse(call("ask_get", "{}").body);
  EXPECT_EQ(shown["chat"], "New chat");
  EXPECT_EQ(Json::parse(call("ask_pending_for", R"({"sid":"chat-1"})").body),
            (Json{{"sid", "chat-1"}, {"ask_id", shown["ask_id"]}, {"question", "Go?"}, {"count", 1}, {"hidden", false}}));
  Json answer = {{"answers", {{"ask_id", shown["ask_id"]}, {"answers", {{{"other", "yes"}}}}}}};
  EXPECT_TRUE(call("ask_submit", answer.dump()).ok);
  EXPECT_EQ(asked.get().answer.get()["answers"][0]["other"], "yes");
}

TEST_F(AskCommandsTest, AskUserChecksTheQuestionsThenAnswersWithWhatTheUserSubmits) {
  stand_ins.questions = &flow;
  struct Row {
    const char* questions;
    const char* error;
  } rows[] = {
      {"[]", "Nothing to ask: `questions` is empty."},
      {R"({"questions":{"question":"Go?"}})", "Nothing to ask: `questions` must be a list of questions."},
      {R"({"header":"x"})", "Nothing to ask: `questions` must be a list of questions."},
      {R"("Go?")", "Nothing to ask: `questions` must be a list of questions."},
      {R"([{"question":"   "}])", "Question 1 has no `question` text."},
      {R"([{"question":"Go?"},5])", "Question 2 isn't an object with a `question`."},
      {R"([{"question":"Go?","options":"yes"}])", "Question 1's `options` must be a list."},
      {R"([{"question":"Go?","options":[{"label":""}]}])", "Question 1 has an option with no `label`."},
  };
  for (const Row& row : rows) {
    auto reply = call("ask_user", std::string(R"({"questions":)") + row.questions + "}");
    EXPECT_FALSE(reply.ok) << row.questions;
    EXPECT_EQ(reply.body, row.error) << row.questions;
  }
  EXPECT_FALSE(cards.current_card());  // a refused check adds no card

  // The list form becomes a card of its own ("questions", then "ask_id"), for no chat here: the
  // app has no active chat. `options` null is a question without options.
  auto asked = std::async(std::launch::async, [&] {
    return call("ask_user", R"({"questions":[{"question":"Go?","options":null,"header":"Plan"}]})");
  });
  while (!cards.current_card())
    std::this_thread::yield();
  Json shown = Json::parse(call("ask_get", "{}").body);
  EXPECT_EQ(shown["questions"], Json::parse(R"([{"question":"Go?","options":null,"header":"Plan"}])"));
  ASSERT_TRUE(shown["ask_id"].is_number_unsigned());
  Json answer = {{"ask_id", shown["ask_id"]}, {"answers", {{{"selected", {"Yes"}}}}}};
  EXPECT_TRUE(call("ask_submit", Json{{"answers", answer}}.dump()).ok);
  auto reply = asked.get();
  EXPECT_TRUE(reply.ok) << reply.body;
  EXPECT_EQ(Json::parse(reply.body), answer);
}

TEST_F(AskCommandsTest, ReviewSubmitHandsTheWindowsDecisionToTheWaitingDelivery) {
  turn::ReviewState review;
  testing::stand_in::QuietReview window_of_review;
  platform::NoAnalytics analytics;
  turn::ReviewFlow reviews(review, window_of_review, window_of_review, analytics, data, nullptr, nullptr, log);
  stand_ins.review = &review;
  stand_ins.reviews = &reviews;
  EXPECT_FALSE(call("review_submit", R"({"text":"x"})").ok);

  auto reply = std::make_shared<turn::ReviewReply>();
  review.set_waiting(records::JsonValue(Json{{"instruction", "Fix it"}}), reply);
  EXPECT_EQ(Json::parse(call("review_get", "{}").body), (Json{{"instruction", "Fix it"}}));
  EXPECT_EQ(call("review_submit", R"({"approved":true,"text":"Fix it now","sid":"chat-9"})").body, "null");
  EXPECT_EQ(reply->try_recv(), (turn::ReviewDecision{true, "Fix it now", std::string("chat-9")}));
  EXPECT_EQ(call("review_get", "{}").body, "null");
}

}  // namespace
}  // namespace lumo::commands
