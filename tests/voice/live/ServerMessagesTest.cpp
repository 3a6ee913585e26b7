/*
 * Feeds the live voice's incoming JSON frames to the reader and checks what comes out: events in
 * order, queued samples, log lines and saved conversation lines. LiveReadHome holds what lasts
 * between frames, such as the unfinished words of both sides, the shared cells and the reply
 * queue, and read_described turns a frame's events into short strings like "state:idle". Order
 * matters, since transcription gathers words, a completed reply or a tool call closes them into
 * records, and turnComplete ends the turn. Tests set cells by hand where they need a state that
 * frames alone would not give.
 */
#include "voice/live/ServerMessages.h"

#include "LiveReadHome.h"
#include "base/JsonTree.h"
#include "voice/live/ConversationRecords.h"
#include "voice/live/ToolMessages.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace lumo::voice::live {
namespace {

using Json = nlohmann::ordered_json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using lumo::testing::LiveReadHome;

// Built from a byte range so that zero bytes stay in; a C string would end at the first one.
std::string pcm(std::initializer_list<std::uint8_t> bytes) { return std::string(bytes.begin(), bytes.end()); }

// The brackets are balanced, so the text is valid JSON and depth is the one reason to refuse it.
std::string nested(int depth) { return R"({"serverContent":)" + std::string(depth, '[') + std::string(depth, ']') + "}"; }

// One spoken turn of the user and the voice's answer, frame by frame as the relay sends them.
TEST(ServerMessagesTest, ATurnGivesItsEventsInOrderAndLeavesItsRecords) {
  LiveReadHome h;
  // Marks the start that the first audio is timed from; the 300 in the analytics event below
  // depends on it.
  h.start_reply_timing();
  EXPECT_THAT(h.read_described(R"({"serverContent":{"inputTranscription":{"text":" Fix the"}}})"),
              ElementsAre("state:listening", "line:you|Fix the"));
  // Each piece is added to the words so far, and the line shows the whole of them, not just the
  // new piece.
  EXPECT_THAT(h.read_described(R"({"serverContent":{"inputTranscription":{"text":" tests"}}})"),
              ElementsAre("state:listening", "line:you|Fix the tests"));
  // Reply words are gathered silently; their line comes when the generation is complete.
  EXPECT_THAT(h.read_described(R"({"serverContent":{"outputTranscription":{"text":"Sure,"}}})"), ElementsAre());
  h.clock.advance(std::chrono::milliseconds(300));
  // The bytes are 16-bit little-endian samples: 00 40 is 16384 and 00 C0 is -16384, which divided
  // by 32768 give 0.5 and -0.5.
  EXPECT_THAT(h.read_described(LiveReadHome::audio_frame(pcm({0x00, 0x40, 0x00, 0xC0}))), ElementsAre("state:speaking"));
  EXPECT_EQ(h.queued_samples(), 2u);
  {
    // The lock guards the samples and is held just within these braces, so it is free again before
    // the next frame is read.
    std::lock_guard lock(h.replies.lock);
    EXPECT_FLOAT_EQ(h.replies.samples[0], 0.5f);
    EXPECT_FLOAT_EQ(h.replies.samples[1], -0.5f);
  }
  // The cell holds the clock time of the first audio, while the analytics event holds the 300 ms
  // that passed since the start.
  EXPECT_EQ(h.context.cells->reply_timing.first_audio_ms, h.clock.now_unix_ms());
  EXPECT_EQ(h.context.cells->usage.reply_samples, 2u);
  // generationComplete closes the turn: the reply's pieces are joined into one line, then the
  // user's words are recorded before the voice's.
  EXPECT_THAT(h.read_described(R"({"serverContent":{"outputTranscription":{"text":" on it."},"generationComplete":true}})"),
              ElementsAre("line:lumo|Sure, on it.", "chat:user|Fix the tests", "transcript:user|Fix the tests",
                          "chat:agent|Sure, on it.", "transcript:agent|Sure, on it."));
  // turnComplete does not record the words again. It reports the usage first, hands both sides'
  // words to the send check, and goes idle last.
  EXPECT_THAT(h.read_described(R"({"serverContent":{"turnComplete":true},"usageMetadata":{"totalTokenCount":7}})"),
              ElementsAre("usage:done|{\"totalTokenCount\":7}", "line:done|Sure, on it.",
                          "send_check:Fix the tests|Sure, on it.", "state:idle"));
  EXPECT_THAT(h.lines(), ElementsAre("user|Fix the tests", "model|Sure, on it."));
  EXPECT_THAT(h.notes(), ElementsAre("User: Fix the tests", "Lumo: Sure, on it."));
  EXPECT_TRUE(h.user_words.empty());
  EXPECT_TRUE(h.reply_words.empty());
  EXPECT_EQ(h.context.cells->usage.turns, 1u);
  const auto events = h.analytics_events();
  // Two frames end this turn in stages, and still it is reported once.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "voice_reply");
  EXPECT_EQ(events[0].second["audio"], true);
  EXPECT_EQ(events[0].second["first_audio_ms"], 300);
  EXPECT_EQ(events[0].second["router"], false);
}

// What the relay may send that the voice cannot use: each frame is handled or skipped, and the
// conversation goes on with the next frame.
TEST(ServerMessagesTest, BadFramesAreSkippedAndTheConversationGoesOn) {
  struct Row {
    std::string name;
    std::vector<std::string> frames;
    std::vector<std::string> events;  // of the last frame
    std::size_t samples;              // queued after all frames
    std::string logged;               // a log line that must have been written ("" for none)
  };
  // The first two bytes make one sample; the odd third byte is dropped.
  const std::string three_bytes = LiveReadHome::audio_frame(pcm({0x00, 0x40, 0x7F}));
  // Text that is no JSON object, too deep or too large is refused whole, with a log line. Inside a
  // readable frame just the bad member or part is lost, mostly without a log line, and its
  // neighbours still count. The binary row passes its length because it starts with a zero byte.
  // In the last row wrong arguments become {}, a call without an id is refused, and the bare 7 is
  // passed over with no event.
  const Row rows[] = {
      {"not JSON", {"{\"serverContent\": {"}, {}, 0, "not a JSON object"},
      {"empty frame", {""}, {}, 0, "not a JSON object"},
      {"binary bytes", {std::string("\x00\xff\x10", 3)}, {}, 0, "not a JSON object"},
      {"not UTF-8",
       {"{\"serverContent\":{\"inputTranscription\":{\"text\":\"\xff\"}}}"},
       {},
       0,
       "not a JSON object"},
      {"nested past the bound", {nested(200)}, {}, 0, "not a JSON object"},
      {"a JSON array", {"[1,2]"}, {}, 0, "not a JSON object"},
      {"an unknown kind", {R"({"weatherReport":{"rain":true}})"}, {}, 0, "unknown kind (weatherReport)"},
      {"set-up answer", {R"({"setupComplete":{}})"}, {}, 0, ""},
      {"base64 that does not decode, beside a part that does",
       {R"({"serverContent":{"modelTurn":{"parts":[{"inlineData":{"data":"@@@@"}},{"inlineData":{"data":"AEA="}}]}}})"},
       {"state:speaking"},
       1,
       ""},
      {"only base64 that does not decode",
       {R"({"serverContent":{"modelTurn":{"parts":[{"inlineData":{"data":"AA"}}]}}})"},
       {},
       0,
       ""},
      {"audio of odd length", {three_bytes}, {"state:speaking"}, 1, ""},
      {"a mistyped member counts as absent",
       {R"({"serverContent":{"inputTranscription":{"text":5},"modelTurn":{"parts":{"inlineData":{}}},"turnComplete":"yes"}})"},
       {},
       0,
       ""},
      {"a frame past the size limit",
       {R"({"serverContent":{"outputTranscription":{"text":")" + std::string(kMaxLiveFrame, 'a') + "\"}}}"},
       {},
       0,
       "the limit is"},
      {"a tool call of an unknown tool with arguments of the wrong type",
       {R"({"toolCall":{"functionCalls":[{"id":"c1","name":"make_coffee","args":"strong"},{"args":{"x":[1]}},7]}})"},
       {"tool:make_coffee|c1|{}",
        "answer_again:||{\"error\":\"Not done: the call came without an id. Call the tool again.\"}"},
       0,
       "[gemini] tool  called without an id — refused"},
  };
  for (const Row& row : rows) {
    LiveReadHome h;
    std::vector<std::string> last;
    // Overwritten by every frame, so the events compared are those of the last one, while samples
    // and log lines add up over all of them.
    for (const std::string& frame : row.frames) last = h.read_described(frame);
    EXPECT_EQ(last, row.events) << row.name;
    EXPECT_EQ(h.queued_samples(), row.samples) << row.name;
    const std::string logged = ::testing::PrintToString(h.log.lines());
    if (row.logged.empty()) {
      // A row without an expected log line demands an empty log, so a new message for such a frame
      // fails here.
      EXPECT_EQ(h.log.lines().size(), 0u) << row.name << ": " << logged;
    } else {
      EXPECT_THAT(logged, HasSubstr(row.logged)) << row.name;
    }
    // The conversation goes on: the next frames are read as ever.
    EXPECT_THAT(h.read_described(R"({"serverContent":{"inputTranscription":{"text":"hello"}}})"),
                ElementsAre("state:listening", "line:you|hello"))
        << row.name;
    // Audio must still get through as well, which shows that a bad frame leaves neither the words
    // nor the sound stuck.
    EXPECT_THAT(h.read_described(LiveReadHome::audio_frame(pcm({1, 0}))), ElementsAre("state:speaking")) << row.name;
  }
}

// The connection closes in the middle of the voice's reply: the run loop closes the user's turn,
// so what was heard and said so far is kept, and the next connection starts clean.
TEST(ServerMessagesTest, AReplyCutByACloseKeepsWhatWasSaid) {
  LiveReadHome h;
  h.read(R"({"serverContent":{"inputTranscription":{"text":"What changed?"}}})");
  h.read(R"({"serverContent":{"outputTranscription":{"text":"Two files"}}})");
  h.read(LiveReadHome::audio_frame(pcm({0, 1, 0, 1})));
  LiveEvents events;
  // Called directly, in place of the run loop. It works from the words gathered so far and needs
  // no generationComplete, so "Two files" is kept although the reply was cut.
  record_user_turn_end(h.record_parts, h.context, h.user_words, h.reply_words, events);
  EXPECT_THAT(LiveReadHome::describe(events),
              ElementsAre("chat:user|What changed?", "transcript:user|What changed?", "chat:agent|Two files",
                          "transcript:agent|Two files"));
  EXPECT_THAT(h.lines(), ElementsAre("user|What changed?", "model|Two files"));
  // Both must be empty now, or the next turn would begin with words that are already recorded.
  EXPECT_TRUE(h.user_words.empty());
  EXPECT_TRUE(h.reply_words.empty());
  // A late turnComplete finds no words: the done line is empty and nothing is recorded twice.
  EXPECT_THAT(h.read_described(R"({"serverContent":{"turnComplete":true}})"), ElementsAre("line:done|", "state:idle"));
}

TEST(ServerMessagesTest, TheRelaysMemberAndGoAwayEndTheReading) {
  LiveReadHome h;
  // The "lumo" member ends the reading of its frame: neither the words nor the handle beside it
  // are taken.
  EXPECT_THAT(h.read_described(
                  R"({"serverContent":{"inputTranscription":{"text":"x"}},"lumo":{"used":3,"talk_s":2},"sessionResumptionUpdate":{"newHandle":"h1"}})"),
              ElementsAre(R"(backend:{"used":3,"talk_s":2})"));
  EXPECT_FALSE(h.context.link().resume_handle.value);
  EXPECT_TRUE(h.user_words.empty());

  // The new handle is read before goAway ends the reading, so it is there for the next connection.
  // The usage report in the same frame gives no event.
  EXPECT_THAT(h.read_described(R"({"sessionResumptionUpdate":{"newHandle":"h2"},"goAway":{"timeLeft":"30s"},"usageMetadata":{}})"),
              ElementsAre("go_away:30000"));
  EXPECT_EQ(h.context.link().resume_handle.value, "h2");
  h.read(R"({"sessionResumptionUpdate":{"newHandle":""}})");
  // An empty handle replaces h2 and is stored as empty text. A handle of the wrong type, below,
  // changes nothing.
  EXPECT_EQ(h.context.link().resume_handle.value, "");
  h.read(R"({"sessionResumptionUpdate":{"newHandle":7}})");
  EXPECT_EQ(h.context.link().resume_handle.value, "");
}

TEST(ServerMessagesTest, GoAwayTimeLeft) {
  // A number followed directly by "s" is needed, with blanks allowed around the whole but not
  // inside. Fractions count (0.5s gives 500 ms), negative values and nan give 0, and a value too
  // large gives the highest number instead of wrapping. Whatever cannot be read gives 5000 ms.
  const std::pair<std::optional<std::string_view>, std::uint64_t> rows[] = {
      {"30s", 30000}, {"0.5s", 500},  {" 12s ", 12000}, {"-3s", 0},     {"30", 5000},       {"1m", 5000},
      {std::nullopt, 5000}, {"s", 5000}, {"12 s", 5000}, {"+2s", 2000}, {"1e400s", UINT64_MAX}, {"nans", 0},
  };
  for (const auto& [text, ms] : rows) EXPECT_EQ(go_away_time_left_ms(text), ms) << text.value_or("(none)");
  LiveReadHome h;
  // A bare number is no text, so it counts as absent and gives 5000 ms, not 30 seconds.
  EXPECT_THAT(h.read_described(R"({"goAway":{"timeLeft":30}})"), ElementsAre("go_away:5000"));
  EXPECT_THAT(h.read_described(R"({"goAway":{}})"), ElementsAre("go_away:5000"));
}

TEST(ServerMessagesTest, ToolCallsCloseTheTurnAndAreRememberedPerId) {
  LiveReadHome h;
  h.read(R"({"serverContent":{"inputTranscription":{"text":"run the tests"}}})");
  h.read(R"({"serverContent":{"outputTranscription":{"text":"Sending that"}}})");
  // A tool call frame reads only its calls, after the usage report with the frame's turnComplete.
  EXPECT_THAT(
      h.read_described(
          R"({"usageMetadata":{"n":1},"toolCall":{"functionCalls":[{"id":"a","name":"send_claude","args":{"task":"run"}},{"id":"a","name":"send_claude","args":{}}]},"serverContent":{"turnComplete":true,"inputTranscription":{"text":"no"}}})"),
      ElementsAre("usage:done|{\"n\":1}", "chat:user|run the tests", "transcript:user|run the tests",
                  "chat:agent|Sending that", "transcript:agent|Sending that", "tool:send_claude|a|{\"task\":\"run\"}"));
  // Both calls in the frame carry id "a". The first is still without an answer, so the second
  // starts nothing and is answered with nothing.
  EXPECT_THAT(h.log.lines(), ElementsAre("[gemini] tool send_claude (a) asked again while still running — ignored"));
  EXPECT_TRUE(h.context.cells->send_called);
  // The repeat is counted here too, although one tool event came out; the number tells of calls
  // asked for, not of calls run.
  EXPECT_EQ(h.context.cells->send_calls, 2u);
  EXPECT_TRUE(h.context.cells->reply_timing.tool_called);
  // Reading the call left a start under its id, which can be taken by that id.
  EXPECT_TRUE(h.starts.take("a").has_value());
  {
    std::lock_guard lock(h.context.cells->model_text.lock);
    // The tool call closed the turn, and the voice's words from it are kept here although the
    // reply words were recorded.
    EXPECT_EQ(h.context.cells->model_text.value, "Sending that");
  }
  {
    std::lock_guard lock(h.context.cells->tool_calls.lock);
    // Stands in for the tool finishing. From here on the same id is answered from the record,
    // where before the repeat was ignored.
    h.context.cells->tool_calls.value.front().answer = records::JsonValue(Json{{"ok", true}});
  }
  EXPECT_THAT(h.read_described(R"({"toolCall":{"functionCalls":[{"id":"a","name":"send_claude"}]}})"),
              ElementsAre(R"(answer_again:send_claude|a|{"ok":true})"));
  EXPECT_THAT(h.log.lines().back(), HasSubstr("asked again — re-sending the stored answer"));

  // 33 calls later the first is forgotten and asking for it again is a new call.
  for (int i = 0; i < 32; ++i)
    h.read(Json{{"toolCall", {{"functionCalls", Json::array({Json{{"id", "n" + std::to_string(i)}, {"name", "x"}}})}}}}.dump());
  // The 32 new ids have pushed "a" out of the record, so its stored answer is gone and the call
  // comes out as a new one, with {} for the missing arguments.
  EXPECT_THAT(h.read_described(R"({"toolCall":{"functionCalls":[{"id":"a","name":"send_claude"}]}})"),
              ElementsAre("tool:send_claude|a|{}"));
  std::lock_guard lock(h.context.cells->tool_calls.lock);
  // The record stays at its limit after one more call, so a long conversation cannot make it grow.
  EXPECT_EQ(h.context.cells->tool_calls.value.size(), kMaxToolCallRecords);
}

// A call without an id, or whose id is no text, is refused each time it comes and is never one
// of the calls still running, so nothing waits on it.
TEST(ServerMessagesTest, ACallWithoutAnIdIsRefusedAndNeverWaits) {
  LiveReadHome h;
  const std::string refusal = R"({"error":"Not done: the call came without an id. Call the tool again."})";
  // The first and third frames are the same, which shows that a refused call is not remembered:
  // the repeat gets the full refusal and not "asked again".
  for (const char* frame :
       {R"({"toolCall":{"functionCalls":[{"name":"send_claude","args":{"task":"run"}}]}})",
        R"({"toolCall":{"functionCalls":[{"id":7,"name":"send_claude","args":{"task":"run"}}]}})",
        R"({"toolCall":{"functionCalls":[{"name":"send_claude","args":{"task":"run"}}]}})"}) {
    EXPECT_THAT(h.read_described(frame), ElementsAre("answer_again:send_claude||" + refusal)) << frame;
  }
  // A refused send must not look like one that went out, so neither the flag nor the count moves.
  EXPECT_FALSE(h.context.cells->send_called);
  EXPECT_EQ(h.context.cells->send_calls, 0u);
  {
    std::lock_guard lock(h.context.cells->tool_calls.lock);
    // With no entry left behind, nothing is found still running and later waited for.
    EXPECT_TRUE(h.context.cells->tool_calls.value.empty());
  }
  // With an empty id the answer leaves the member out instead of sending it blank.
  EXPECT_EQ(base::compact_json(tool_response_message("", "send_claude", Json::object())),
            R"({"toolResponse":{"functionResponses":[{"name":"send_claude","response":{}}]}})");
}

TEST(ServerMessagesTest, InputWordsAndGenerationCompleteEdges) {
  LiveReadHome h;
  // An empty transcription still tells the windows the voice listens.
  EXPECT_THAT(h.read_described(R"({"serverContent":{"inputTranscription":{"text":""}}})"),
              ElementsAre("state:listening", "line:you|"));
  // The time of last hearing moves even when the transcription holds no words.
  EXPECT_EQ(h.context.cells->heard.value.last_heard_ms, h.clock.now_unix_ms());
  // Nothing said: no "lumo" line, but a chat voice's user turn still ends.
  h.context.cells->heard.value.taken = 3;
  EXPECT_THAT(h.read_described(R"({"serverContent":{"generationComplete":true}})"), ElementsAre());
  // The end of the user's turn sets the count back from 3, although neither side had words to
  // record.
  EXPECT_EQ(h.context.cells->heard.value.taken, 0u);
  // A relaying voice keeps its turn open for the relay's end.
  h.context.cells->relaying = true;
  h.read(R"({"serverContent":{"outputTranscription":{"text":"News:"}}})");
  // Just the line is shown. No chat or transcript events follow, since the words belong to a relay
  // that is not over.
  EXPECT_THAT(h.read_described(R"({"serverContent":{"generationComplete":true}})"), ElementsAre("line:lumo|News:"));
  EXPECT_EQ(h.reply_words, "News:");
}

TEST(ServerMessagesTest, ReplyAudioIsCappedTimedAndCutByAnInterruption) {
  LiveReadHome h;
  // An empty data string is audio: "speaking" and the first audio time, no samples.
  h.start_reply_timing();
  EXPECT_THAT(h.read_described(R"({"serverContent":{"modelTurn":{"parts":[{"inlineData":{"data":""}}]}}})"),
              ElementsAre("state:speaking"));
  // The chunk counts as first audio although it adds no samples, so the timing depends on the part
  // arriving and not on its length.
  EXPECT_NE(h.context.cells->reply_timing.first_audio_ms, 0u);
  EXPECT_EQ(h.queued_samples(), 0u);

  // Just below the cap, a chunk crosses it: exactly the cap stays, the oldest go, one log line.
  {
    std::lock_guard lock(h.replies.lock);
    // Filled directly to one below the cap, so that a short chunk is enough to cross it.
    for (std::size_t i = 0; i < kMaxQueuedReplySamples - 1; ++i) h.replies.samples.push_back(0.0f);
  }
  h.read(LiveReadHome::audio_frame(std::string(8, '\x01')));
  EXPECT_EQ(h.queued_samples(), kMaxQueuedReplySamples);
  // Eight bytes are four samples: one fits and three of the oldest are dropped. The next four
  // bytes are two samples on a full queue, which makes five.
  EXPECT_EQ(h.playback.dropped, 3u);
  h.read(LiveReadHome::audio_frame(std::string(4, '\x01')));
  EXPECT_EQ(h.playback.dropped, 5u);
  // Two chunks ran over the cap and one line was written, so a long overflow does not flood the
  // log.
  EXPECT_THAT(h.log.lines(), ElementsAre("[voice-play] reply audio queued past the 5 min safety limit: the oldest is "
                                         "dropped (nothing is playing it?)"));

  // Audio within 400 ms of the speaker running dry is late.
  {
    std::lock_guard lock(h.replies.lock);
    h.replies.samples.clear();
  }
  // Exactly 400 ms ago, the longest gap that still counts as late.
  h.playback.audio_ended_at = h.clock.now_unix_ms() - 400;
  h.read(LiveReadHome::audio_frame(std::string(2, '\x01')));
  EXPECT_EQ(h.playback.late_chunks, 1u);

  // A failed speaker drops the audio but still counts it and says "speaking".
  h.speaker_failed = true;
  EXPECT_THAT(h.read_described(LiveReadHome::audio_frame(std::string(4, '\x01'))), ElementsAre("state:speaking"));
  // The one sample is from the late chunk before; the two sent to the failed speaker were not
  // queued.
  EXPECT_EQ(h.queued_samples(), 1u);
  h.speaker_failed = false;

  // The user talks over the voice: the queue empties, a relay is abandoned, the reply is reported.
  h.start_reply_timing();
  // The flag and the relay's chat are set by hand, so the interruption has a relay to abandon;
  // both must be cleared together.
  h.context.cells->relaying = true;
  h.context.cells->relay_chat.value = ChatRef{"/work/p", "other"};
  h.reply_words = "The build";
  // The interruption gives no events; its effects are in the queue, the cells and the analytics.
  EXPECT_THAT(h.read_described(R"({"serverContent":{"interrupted":true}})"), ElementsAre());
  EXPECT_EQ(h.queued_samples(), 0u);
  EXPECT_EQ(h.playback.cut, 1u);
  EXPECT_EQ(h.playback.audio_ended_at, 0u);
  EXPECT_FALSE(h.context.cells->relaying);
  EXPECT_FALSE(h.context.cells->relay_chat.value);
  // The unfinished words go as well, or "The build" would open the next reply.
  EXPECT_TRUE(h.reply_words.empty());
  const auto events = h.analytics_events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().second["interrupted"], true);
  // The relay flag is already cleared by now, yet the event says true: its value has to be read
  // before the relay is abandoned.
  EXPECT_EQ(events.back().second["relay"], true);

  // Without a chat, an interruption leaves a relay as it is.
  LiveReadHome router(std::nullopt);
  router.context.cells->relaying = true;
  router.read(R"({"serverContent":{"interrupted":true}})");
  // Here nothing stands for a chat, so the relay has to be ended elsewhere; the interruption does
  // not do it.
  EXPECT_TRUE(router.context.cells->relaying);
}

}  // namespace
}  // namespace lumo::voice::live
