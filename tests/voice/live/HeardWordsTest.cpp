// The user's heard words taken and recorded, spoken pieces joined, and the report of news that
// will not be spoken.
#include "voice/live/HeardWords.h"

#include "LiveVoiceHome.h"
#include "backend/AnalyticsQueue.h"

#include <gtest/gtest.h>

namespace lumo::voice::live {
namespace {

// Writes down what it is told and leaves the context alone, so any change seen in the cells was
// made by the code under test.
struct Recorded final : UserWordsRecords {
  std::vector<std::string> lines;
  std::vector<std::string> notes;
  void record_conversation_line(const VoiceContext&, std::string_view role, std::string_view text) override {
    lines.push_back(std::string(role) + "|" + std::string(text));
  }
  void send_check_note(std::string_view sid, std::string_view kind, std::string_view text) override {
    notes.push_back(std::string(sid) + "|" + std::string(kind) + "|" + std::string(text));
  }
};

// The mark counts bytes already taken. " Hello" moves it to 6, and after " there " is added the
// text has 13 bytes, so the next take starts at 6 and gives "there". With nothing new the result
// is empty.
TEST(HeardWordsTest, TheTailAfterTheTakenMarkOrTheWholeText) {
  LockedCell<HeardState> heard;
  std::string buffer = " Hello";
  heard.value.last_heard_ms = 5;
  EXPECT_EQ(take_heard_tail(heard, buffer), "Hello");
  EXPECT_EQ(heard.value.taken, buffer.size());
  // Taking the words also clears the time they were heard, so they no longer count as waiting.
  EXPECT_EQ(heard.value.last_heard_ms, 0u);
  buffer += " there ";
  EXPECT_EQ(take_heard_tail(heard, buffer), "there");
  EXPECT_EQ(take_heard_tail(heard, buffer), "");
  // A mark beyond a shorter text, or inside a character, takes the whole text.
  heard.value.taken = 99;
  // 99 lies past the 11 bytes of the new text, which means the mark belongs to an earlier buffer
  // and nothing of this one has been taken.
  EXPECT_EQ(take_heard_tail(heard, "fresh start"), "fresh start");
  heard.value.taken = 1;
  // The first letter takes two bytes, so a mark of 1 falls inside it, and cutting there would
  // leave broken UTF-8. A mark of 2 falls between letters and is honoured, as the next check
  // shows.
  EXPECT_EQ(take_heard_tail(heard, "\xC3\xA9t\xC3\xA9"), "\xC3\xA9t\xC3\xA9");
  heard.value.taken = 2;
  EXPECT_EQ(take_heard_tail(heard, "\xC3\xA9t\xC3\xA9 x"), "t\xC3\xA9 x");
}

TEST(HeardWordsTest, FlushTakesTheWordsOnceTheirTimeHasCome) {
  testing::LiveVoiceHome home;
  VoiceContext chat = home.context("s1");
  Recorded recorded;
  std::string words = "open the file";
  chat.cells->heard.value.last_heard_ms = 1000;
  // The last argument is the latest time at which words may have been heard to be taken now. Words
  // heard at 1000 stay put for 999 and go at exactly 1000.
  EXPECT_TRUE(flush_heard_words(recorded, chat, words, 999).empty());
  const LiveEvents events = flush_heard_words(recorded, chat, words, 1000);
  ASSERT_EQ(events.size(), 2u);
  // The chat line comes first and the transcript second, so the variant read from each event
  // depends on this order.
  EXPECT_EQ(std::get<LiveEvent::ChatLine>(events[0].kind).text, "open the file");
  EXPECT_EQ(std::get<LiveEvent::Transcript>(events[1].kind).role, "user");
  EXPECT_EQ(recorded.lines, (std::vector<std::string>{"user|open the file"}));
  EXPECT_EQ(recorded.notes, (std::vector<std::string>{"s1|user|open the file"}));
  EXPECT_TRUE(chat.cells->user_spoke.load());
  EXPECT_EQ(chat.cells->voice_notes.value, (std::vector<std::string>{"User: open the file"}));
  // Taken: nothing more until new words come.
  EXPECT_TRUE(flush_heard_words(recorded, chat, words, 5000).empty());
}

TEST(HeardWordsTest, TheCrossChatVoiceMakesNoSendCheckNote) {
  testing::LiveVoiceHome home;
  VoiceContext router = home.context(std::nullopt);
  Recorded recorded;
  LiveEvents events;
  // Empty words leave no event, line or note.
  record_user_words(recorded, router, "", events);
  EXPECT_TRUE(events.empty());
  record_user_words(recorded, router, "hi", events);
  EXPECT_EQ(events.size(), 2u);
  // A voice without a chat id still gives its two events, but makes no check note, and its mark
  // that the user spoke stays unset.
  EXPECT_TRUE(recorded.notes.empty());
  EXPECT_FALSE(router.cells->user_spoke.load());
}

// Both sides are trimmed, and the single space is put in only when both have something left.
TEST(HeardWordsTest, JoinSpokenText) {
  EXPECT_EQ(join_spoken_text("   ", " word "), "word");
  EXPECT_EQ(join_spoken_text(" one ", " two "), "one two");
  EXPECT_EQ(join_spoken_text("one", ""), "one");
  EXPECT_EQ(join_spoken_text(" ", "\n"), "");
}

TEST(HeardWordsTest, ADroppedRelayIsLoggedWithItsWait) {
  testing::LiveVoiceHome home;
  backend::NoAnalyticsSender sender;
  backend::AnalyticsQueue analytics(home.data, sender);
  PendingRelay relay;
  relay.key = "s1";
  relay.kind = RelayKind::Ask;
  relay.text = std::string(70, 'x');
  // The wait is counted from the moment the relay was ready: 11,500 less 10,000 gives the 1500 ms
  // expected in the event.
  relay.ready_at = 10'000;
  report_speech_dropped(home.log, &analytics, relay, 11'500, "chat_gone");
  // The 70 letters are cut to 59 plus the ellipsis, 60 characters in all. The event below carries
  // the reason but not the text.
  EXPECT_EQ(home.log.lines().back(), "[gemini] not saying a Ask for s1 (chat_gone): " + std::string(59, 'x') + "…");
  // Every property is one the catalogue knows: nothing was dropped.
  ASSERT_EQ(analytics.queued().size(), 1u);
  EXPECT_EQ(analytics.queued()[0].name, "stall");
  EXPECT_EQ(analytics.queued()[0].props,
            R"({"area":"voice","what":"speech_dropped","after_ms":1500,"recovered":false,"router":false,"why":"chat_gone"})");
}

}  // namespace
}  // namespace lumo::voice::live
