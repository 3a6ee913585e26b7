/*
 * Checks what is kept of a voice conversation as it runs: word counts, spoken turns, waiting
 * context and texts sent by the program. A finished turn travels from the two word buffers into
 * events, conversation lines, voice notes, check notes and the saved history. The tests share no
 * state; each builds its own home, and the calls within one test build on the lines and cells left
 * by earlier calls. The saved history has to be synced before it is read back.
 */
#include "voice/live/ConversationRecords.h"

#include "voice/live/VoiceHistory.h"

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

TEST(ConversationRecordsTest, WordsAreCountedByTheirLettersAndDigits) {
  // Words are split at white space, including the no-break space, and a piece counts only if it
  // holds a letter or digit. "okay , so ... 42" has five pieces but three words, while
  // "don't,stop" stays one because punctuation inside a piece does not split it.
  const std::pair<std::string_view, std::uint64_t> rows[] = {
      {"okay , so ... 42", 3}, {"", 0}, {"  \t\n ", 0}, {"—", 0}, {"naïve café", 2}, {"日本語 です", 2},
      {"don't,stop", 1},       {"a\u00a0b", 2},
  };
  for (const auto& [text, words] : rows) EXPECT_EQ(count_spoken_words(text), words) << text;
}

TEST(ConversationRecordsTest, AUserTurnEndCountsRecordsAndEmptiesBothBuffers) {
  LiveReadHome h;
  {
    LiveEvents events;
    // Both buffers empty: nothing is recorded, but what was heard is reset.
    h.context.cells->heard.value = HeardState{4, 99};
    record_user_turn_end(h.record_parts, h.context, h.user_words, h.reply_words, events);
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(h.context.cells->heard.value.taken, 0u);
    EXPECT_EQ(h.context.cells->heard.value.last_heard_ms, 0u);
    EXPECT_TRUE(load_voice_history(h.data, h.context.folder, "sid-1").lines.empty());

    // Both buffers carry outer spaces, which are gone from everything recorded below. The user's
    // words come before the reply, and for each side the chat event comes before the transcript
    // event.
    h.user_words = " okay , so ... 42 ";
    h.reply_words = " Done. ";
    record_user_turn_end(h.record_parts, h.context, h.user_words, h.reply_words, events);
    EXPECT_THAT(LiveReadHome::describe(events),
                ElementsAre("chat:user|okay , so ... 42", "transcript:user|okay , so ... 42", "chat:agent|Done.",
                            "transcript:agent|Done."));
    EXPECT_TRUE(h.user_words.empty());
    EXPECT_TRUE(h.reply_words.empty());
    // This looks at the last check note only. The reply is filed under "lumo" with the chat's id,
    // after whatever the user's words added.
    EXPECT_EQ(h.send_check_notes.back(), std::make_tuple(std::string("sid-1"), std::string("lumo"), std::string("Done.")));
    EXPECT_THAT(h.notes(), ElementsAre("User: okay , so ... 42", "Lumo: Done."));
    // Each line saved the chat's history: both are in its file once the writer has caught up.
    sync_voice_history(h.context, SyncWait::Yes);
    const StoredVoiceHistory saved = load_voice_history(h.data, h.context.folder, "sid-1");
    ASSERT_EQ(saved.lines.size(), 2u);
    EXPECT_EQ(saved.lines[0].role, kRoleUser);
    EXPECT_EQ(saved.lines[0].text, "okay , so ... 42");
    EXPECT_EQ(saved.lines[1].role, kRoleModel);
    EXPECT_EQ(saved.lines[1].text, "Done.");
  }
  // The turn end ran twice but left one count, so the turn with empty buffers wrote none. The 3
  // stands for "okay", "so" and "42".
  EXPECT_THAT(h.finish_diag(), ElementsAre(R"({"ev":"user_words","words":3})"));
}

TEST(ConversationRecordsTest, AWaitingContextFollowsTheVoicesNextLine) {
  LiveReadHome h;
  // No connection: the context becomes a user line right after the voice's line.
  h.context.cells->pending_context.value = "The chat moved to a new agent.";
  // A blank line is not recorded and does not use up the waiting context, which is still there for
  // the next real line.
  record_conversation_line(h.record_parts, h.context, kRoleUser, "  ");
  EXPECT_TRUE(h.lines().empty());
  record_conversation_line(h.record_parts, h.context, kRoleModel, " Okay. ");
  EXPECT_THAT(h.lines(), ElementsAre("model|Okay.", "user|The chat moved to a new agent."));
  EXPECT_FALSE(h.context.cells->pending_context.value);

  // With a connection it goes to the model and not into the lines.
  auto queue = std::make_shared<OutboundQueue>();
  // Having a queue in the link is what makes the voice count as connected here; the same cell then
  // leads to a message instead of a line.
  h.context.link().outbound.value = queue;
  h.context.cells->pending_context.value = "Note";
  record_conversation_line(h.record_parts, h.context, kRoleModel, "Sure.");
  EXPECT_THAT(h.lines(), ElementsAre("model|Okay.", "user|The chat moved to a new agent.", "model|Sure."));
  // The context goes out as JSON client content, with a sentence in front that asks the model not
  // to answer it.
  auto sent = queue->try_recv();
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->kind, VoiceOutbound::Kind::Json);
  EXPECT_EQ(Json::parse(sent->payload)["clientContent"]["turns"][0]["parts"][0]["text"],
            "(Project context for your awareness — do not respond to this message.) Note");
}

TEST(ConversationRecordsTest, TextsTheProgramSendsAreTheUsersLines) {
  LiveReadHome h;
  // The prefix is cut off before the text is recorded. Here nothing remains after it, so no line
  // is made.
  note_sent_client_text(h.record_parts, h.context, VoiceOutbound::text(std::string(kSpeakAloudPrefix)));
  EXPECT_TRUE(h.lines().empty());
  note_sent_client_text(h.record_parts, h.context, VoiceOutbound::text(std::string(kSpeakAloudPrefix) + "The build passed."));
  // Audio and the end of an activity carry no words, so neither call adds a line.
  note_sent_client_text(h.record_parts, h.context, VoiceOutbound::audio("AAAA"));
  note_sent_client_text(h.record_parts, h.context, VoiceOutbound::activity_end());
  // Each text part becomes a line of its own, in order, and a part without text is passed over.
  // The second turn has the role "model", yet "c" and "d" are recorded as the user's.
  const Json message = {{"clientContent",
                         {{"turns", Json::array({Json{{"role", "user"}, {"parts", Json::array({Json{{"text", "a"}}, Json{{"text", "b"}}})}},
                                                 Json{{"role", "model"}, {"parts", Json::array({Json{{"text", "c"}}, Json{{"inlineData", {}}}, Json{{"text", "d"}}})}}})},
                          {"turnComplete", true}}}};
  note_sent_client_text(h.record_parts, h.context, VoiceOutbound::json(message.dump()));
  EXPECT_THAT(h.lines(), ElementsAre("user|The build passed.", "user|a", "user|b", "user|c", "user|d"));
}

}  // namespace
}  // namespace lumo::voice::live
