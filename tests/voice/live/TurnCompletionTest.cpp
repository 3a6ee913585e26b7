/*
 * Checks what the completion of a model's turn sets off: sending silent news once more, ending a
 * relay, recording the words and asking for a send check. Each test feeds server frames to a
 * LiveReadHome, ends with the turnComplete frame, and compares the events of that last frame in
 * order. The analytics and the context's cells are then checked as well, because what one turn
 * leaves there decides how the next one is treated.
 */
#include "voice/live/TurnCompletion.h"

#include "LiveReadHome.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace lumo::voice::live {
namespace {

using Json = nlohmann::ordered_json;
using ::testing::ElementsAre;
using lumo::testing::LiveReadHome;

// Carries no words and no sound, so whatever it sets off comes from what the earlier frames left
// behind.
constexpr std::string_view kTurnComplete = R"({"serverContent":{"turnComplete":true}})";

// The floor control hands news to the voice: relaying, the chat, the text, a measurement.
void hand_news(LiveReadHome& h, std::string text) {
  // The news belongs to news-chat, a different id from the voice's own chat; relay_done must name
  // this one.
  h.context.cells->relaying = true;
  h.context.cells->relay_chat.value = ChatRef{"/work/p", "news-chat"};
  h.context.cells->relay_text.value = RelayText{std::move(text), false};
  // Starts the measurement of the reply that the news is to get; the retry below starts its own.
  h.start_reply_timing();
}

// Pairs the code of each error event with its properties, in the order they were tracked, so a
// test can check how many there were as well as which.
std::vector<std::pair<std::string, Json>> errors(const LiveReadHome& h) {
  std::vector<std::pair<std::string, Json>> out;
  for (auto& [name, props] : h.analytics_events())
    if (name == "error") out.emplace_back(props["code"].get<std::string>(), props);
  return out;
}

TEST(TurnCompletionTest, NewsAnsweredWithoutSoundIsSentOnceMore) {
  LiveReadHome h;
  hand_news(h, "Tests pass.");
  // A transcription without an audio frame: the model wrote its reply but nobody heard it.
  h.read(R"({"serverContent":{"outputTranscription":{"text":"Tests pass."}}})");
  // The first silent reply to news brings no relay_done and no transcript, just the text again
  // with a request to speak it.
  EXPECT_THAT(h.read_described(kTurnComplete),
              ElementsAre("line:done|Tests pass.",
                          "speak_again:(Lumo: say this aloud — speak your reply.) Tests pass.", "state:idle"));
  auto found = errors(h);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].first, "text_only_reply");
  EXPECT_EQ(found[0].second["first_on_socket"], true);
  EXPECT_EQ(found[0].second["relay"], true);
  // The relay is still open, since the news has not been heard yet.
  EXPECT_TRUE(h.context.cells->relaying);
  // The words are cleared, or the second reply would be joined to the first in the next line:done.
  EXPECT_TRUE(h.reply_words.empty());

  // The second reply is silent too: no third sending, the relay ends with its reply.
  h.start_reply_timing();
  h.read(R"({"serverContent":{"outputTranscription":{"text":"Tests pass."}}})");
  EXPECT_THAT(h.read_described(kTurnComplete),
              ElementsAre("line:done|Tests pass.", "relay_done:news-chat|Tests pass.|", "transcript:agent|Tests pass.",
                          "state:idle"));
  EXPECT_FALSE(h.context.cells->relaying);
  EXPECT_FALSE(h.context.cells->relay_text.value);
  // Both replies had the same words, but the conversation holds them once, from the reply that
  // ended the relay.
  EXPECT_THAT(h.lines(), ElementsAre("model|Tests pass."));
  EXPECT_EQ(h.send_check_notes.back(), std::make_tuple(std::string("sid-1"), std::string("news"), std::string("Tests pass.")));
  std::vector<bool> retries;
  for (const auto& [name, props] : h.analytics_events())
    if (name == "voice_reply") retries.push_back(props["retry"].get<bool>());
  // One voice_reply event for each of the two replies; the second is marked as the retry.
  EXPECT_THAT(retries, ElementsAre(false, true));
}

TEST(TurnCompletionTest, RelayEndsWithoutAChat) {
  // A voice without a chat of its own, which the error event below reports as router.
  LiveReadHome h(std::nullopt);
  hand_news(h, "Build done.");
  h.read(R"({"serverContent":{"inputTranscription":{"text":"thanks"}}})");
  // The parts of relay_done are the chat, the reply and the user's words: here the reply is empty
  // and the user said thanks. The relay ends at once, with no second sending.
  EXPECT_THAT(h.read_described(kTurnComplete), ElementsAre("line:done|", "relay_done:news-chat||thanks", "state:idle"));
  EXPECT_THAT(errors(h), ElementsAre(::testing::Key("empty_reply")));
  EXPECT_EQ(errors(h)[0].second["router"], true);
}

TEST(TurnCompletionTest, SilentRepliesAndTheSendCheck) {
  // The events are those of turnComplete alone; what the earlier frames cause is not compared.
  struct Row {
    std::string name;
    std::vector<std::string> frames;  // before turnComplete, after a measurement started
    std::vector<std::string> events;
    std::vector<std::string> errors;
  };
  // A frame of two audio bytes is enough for a reply to count as heard, so the rows that have one
  // expect no error. Where generationComplete already recorded the words, turnComplete brings no
  // chat or transcript event for them but still asks for the send check.
  const Row rows[] = {
      {"a silent reply after a tool call reports nothing",
       {R"({"toolCall":{"functionCalls":[{"id":"t","name":"read_tasks"}]}})"},
       {"line:done|", "state:idle"},
       {}},
      {"a silent reply to the user is reported once, nothing sent again",
       {R"({"serverContent":{"inputTranscription":{"text":"hi"}}})", R"({"serverContent":{"outputTranscription":{"text":"Hello"}}})"},
       {"line:done|Hello", "chat:user|hi", "transcript:user|hi", "chat:agent|Hello", "transcript:agent|Hello",
        "send_check:hi|Hello", "state:idle"},
       {"text_only_reply"}},
      {"a send tool call means no send check",
       {R"({"serverContent":{"inputTranscription":{"text":"do it"}}})",
        R"({"toolCall":{"functionCalls":[{"id":"s","name":"send_claude","args":{"task":"x"}}]}})",
        R"({"serverContent":{"outputTranscription":{"text":"Sent."}}})"},
       {"line:done|Sent.", "chat:agent|Sent.", "transcript:agent|Sent.", "state:idle"},
       {}},
      {"words recorded at generationComplete: the send check takes the last User note",
       {R"({"serverContent":{"inputTranscription":{"text":"fix it"}}})",
        R"({"serverContent":{"outputTranscription":{"text":"I'm on it"},"generationComplete":true}})",
        LiveReadHome::audio_frame(std::string(2, '\x01'))},
       {"line:done|I'm on it", "send_check:fix it|I'm on it", "state:idle"},
       {}},
      {"an empty reply has no send check",
       {R"({"serverContent":{"inputTranscription":{"text":"hmm"}}})", LiveReadHome::audio_frame(std::string(2, '\x01'))},
       {"line:done|", "chat:user|hmm", "transcript:user|hmm", "state:idle"},
       {}},
  };
  for (const Row& row : rows) {
    // Each row gets a new home, so neither cells nor analytics carry over.
    LiveReadHome h;
    h.start_reply_timing();
    for (const std::string& frame : row.frames) h.read(frame);
    EXPECT_EQ(h.read_described(kTurnComplete), row.events) << row.name;
    std::vector<std::string> codes;
    for (const auto& [code, props] : errors(h)) codes.push_back(code);
    EXPECT_EQ(codes, row.errors) << row.name;
    // These flags belong to one turn. If send_called stayed set, a later reply that promises work
    // without sending it would get no send check.
    EXPECT_FALSE(h.context.cells->user_spoke) << row.name;
    EXPECT_FALSE(h.context.cells->send_called) << row.name;
    // Both word buffers must be empty, or the next turn would begin with the words of this one.
    EXPECT_TRUE(h.user_words.empty() && h.reply_words.empty()) << row.name;
    EXPECT_TRUE(h.context.cells->model_text.value.empty()) << row.name;
  }
}

}  // namespace
}  // namespace lumo::voice::live
