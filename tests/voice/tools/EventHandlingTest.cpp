/*
 * Feeds batches of live session events to handle_live_session_event and checks what they leave
 * behind: window events, the voice log, transcripts, items posted to the voice, and the flags and
 * counters in the voice's cells. Each test builds a LiveRig and a chat voice, a router voice
 * without a chat, or both, and reads the results back through the rig or the files under its home.
 * The config in force when a batch is handled decides the route its events take, so the order of
 * write_config and the calls matters.
 */
#include "voice/tools/EventHandling.h"

#include "Eventually.h"
#include "../live/LiveRig.h"
#include "TempDir.h"
#include "platform/RequestQueue.h"
#include "platform/TurnClaims.h"
#include "platform/VoiceLog.h"
#include "store/ChatStore.h"
#include "store/Transcript.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sstream>

namespace lumo::voice::live {
namespace {

using Json = nlohmann::ordered_json;

// Takes the bare kinds so that a test can list a batch in braces; the handler gets the events in
// the order given.
LiveEvents events(std::vector<LiveEvent::Kind> kinds) {
  LiveEvents out;
  for (LiveEvent::Kind& kind : kinds)
    out.push_back(LiveEvent{std::move(kind)});
  return out;
}

// The voice log's lines of today, as "role|text|target".
std::vector<std::string> voice_log_lines(LiveRig& rig) {
  std::vector<std::string> out;
  const auto path = rig.home / (".lumo/voice/" + platform::voice_log_day(rig.clock.now_unix_ms()) + ".jsonl");
  // No file means nothing was logged today, and a test can then expect an empty list. A field
  // missing from a line reads as empty, so a line without a target ends in a bar, as in
  // user|anyone?|.
  if (!std::filesystem::exists(path)) return out;
  std::istringstream text(testing::read_text(path));
  for (std::string line; std::getline(text, line);) {
    const Json entry = Json::parse(line);
    out.push_back(entry.value("role", "") + "|" + entry.value("text", "") + "|" + entry.value("target", ""));
  }
  return out;
}

// With a sid this reads that chat's transcript, without one the project's own lines; both come
// back as kind:text in the order read.
std::vector<std::string> transcript_texts(LiveRig& rig, std::optional<std::string> sid) {
  std::vector<std::string> out;
  if (sid) {
    for (const Json& entry : store::read_transcript(rig.data, rig.project, store::ChatId(*sid)))
      out.push_back(entry.value("kind", "") + ":" + entry.value("text", ""));
  } else {
    for (const Json& entry : rig.data.project_transcript_lines(rig.project))
      out.push_back(entry.value("kind", "") + ":" + entry.value("text", ""));
  }
  return out;
}

TEST(EventHandlingTest, GoAwayIsReportedWithTheLastTimeLeft) {
  LiveRig rig;
  const VoiceContext voice = rig.context("sid-1", std::string("sid-1"));
  // An empty batch gives false and 0. In the next one 5000 and then 1200 arrive with a usage
  // report between them, and the result is 1200: the later figure replaces the earlier one.
  EXPECT_EQ(handle_live_session_event(rig.parts, voice, {}), (std::pair<bool, std::uint64_t>{false, 0}));
  EXPECT_EQ(handle_live_session_event(
                rig.parts, voice,
                events({LiveEvent::GoAway{5000}, LiveEvent::UsageReport{true, {}}, LiveEvent::GoAway{1200}})),
            (std::pair<bool, std::uint64_t>{true, 1200}));
  EXPECT_TRUE(rig.windows.events().empty());
}

TEST(EventHandlingTest, TheWindowsHearTheVoicesStateTranscriptAndLines) {
  LiveRig rig;
  store::save_session(rig.data, rig.project, records::Session{.id = "sid-1", .harness = "claude"});
  const VoiceContext chat_voice = rig.context("sid-1", std::string("sid-1"));
  const VoiceContext router = rig.context(std::string(kRouterKey), std::nullopt);
  rig.open_voices({chat_voice});
  handle_live_session_event(
      rig.parts, chat_voice,
      events({LiveEvent::VoiceState{"listening"}, LiveEvent::Transcript{"agent", "hi \"you\""},
              LiveEvent::VoiceLine{"you", "hello"}}));
  // The open voice is swapped between the batches. The chat voice's line carries sid-1 and the
  // chat root with multi false; the router has no chat, so its sid and chat are null and multi is
  // true.
  rig.open_voices({router});
  handle_live_session_event(rig.parts, router, events({LiveEvent::VoiceLine{"done", "ok"}}));
  EXPECT_EQ(
      rig.windows.events(),
      (std::vector<std::pair<std::string, std::string>>{
          {"lumo://voice-state", R"("listening")"},
          {"lumo://voice-transcript", R"({"role":"agent","text":"hi \"you\""})"},
          {"lumo://voice-line", R"({"kind":"you","text":"hello","sid":"sid-1","chat":"root","multi":false})"},
          {"lumo://voice-line", R"({"kind":"done","text":"ok","sid":null,"chat":null,"multi":true})"}}));
}

TEST(EventHandlingTest, TheVoicesWordsAreWatchedForAClaimedSendOnlyWhereNoCheckCoversThem) {
  // claimed is true when the words claim a send and no send check covers the voice. The check
  // covers a chat voice under the default config, but not with voice_send_check off or
  // voice_router on, and not the router voice. Upper and lower case are alike, but sent has to be
  // a word of its own: resent and consent, which merely contain it, don't count.
  struct Case {
    Json config;
    bool chat_voice;
    std::string words;
    bool claimed;
  } cases[] = {
      {Json::object(), true, "I'm Working On it", false},  // the send check covers a plain chat voice
      {{{"voice_send_check", false}}, true, "working on it", true},
      {Json::object(), false, "WORKING ON it", true},
      {{{"voice_router", true}}, true, "I've sent it", true},
      {{{"voice_router", true}}, true, "I resent nothing, consent given", false},
      {{{"voice_router", true}}, true, "ഞാൻ അയക്കാം", true},
      {{{"voice_router", true}}, true, "fine", false},
  };
  for (const Case& c : cases) {
    LiveRig rig;
    rig.write_config(c.config);
    const VoiceContext voice = c.chat_voice ? rig.context("sid-1", std::string("sid-1"))
                                            : rig.context(std::string(kRouterKey), std::nullopt);
    handle_live_session_event(rig.parts, voice, events({LiveEvent::ChatLine{"agent", c.words}}));
    EXPECT_EQ(voice.cells->claimed_send.load(), c.claimed) << c.words << " " << c.config.dump();
  }
  EXPECT_FALSE(claims_send("user"));
}

TEST(EventHandlingTest, ChatLinesGoToTheChatTheVoiceLogOrTheProject) {
  LiveRig rig;
  store::save_session(rig.data, rig.project, records::Session{.id = "sid-1", .harness = "claude"});
  const VoiceContext chat_voice = rig.context("sid-1", std::string("sid-1"));
  handle_live_session_event(
      rig.parts, chat_voice,
      events({LiveEvent::ChatLine{"user", "make it blue"}, LiveEvent::ChatLine{"agent", "ok"}}));
  EXPECT_EQ(transcript_texts(rig, std::string("sid-1")),
            (std::vector<std::string>{"user:make it blue", "agent:ok"}));
  // One notice for each line written to the chat. The count is still 2 after the router's line
  // below, so a line that goes to the project's file sends none.
  EXPECT_EQ(rig.windows.of("lumo://store-changed").size(), 2u);
  EXPECT_EQ(rig.windows.of("lumo://store-changed")[0],
            Json({{"folder", rig.project}, {"sid", "sid-1"}, {"what", "transcript"}}).dump());

  // The cross-chat voice without a chat and with no active chat: the project's own file.
  const VoiceContext router = rig.context(std::string(kRouterKey), std::nullopt);
  handle_live_session_event(rig.parts, router, events({LiveEvent::ChatLine{"user", "anyone?"}}));
  EXPECT_EQ(transcript_texts(rig, std::nullopt), (std::vector<std::string>{"user:anyone?"}));
  EXPECT_EQ(rig.windows.of("lumo://store-changed").size(), 2u);

  // Every line said is in the voice log too; with the super mode on, there only.
  EXPECT_EQ(voice_log_lines(rig),
            (std::vector<std::string>{"user|make it blue|", "lumo|ok|", "user|anyone?|"}));
  rig.write_config({{"voice_super", true}});
  handle_live_session_event(rig.parts, chat_voice, events({LiveEvent::ChatLine{"agent", "on it"}}));
  EXPECT_EQ(voice_log_lines(rig),
            (std::vector<std::string>{"user|make it blue|", "lumo|ok|", "user|anyone?|", "lumo|on it|"}));
  EXPECT_EQ(transcript_texts(rig, std::string("sid-1")).size(), 2u);
  // Two lines from the first batch, one from the router and one under super mode give 4 notices,
  // as many as the log has lines.
  EXPECT_EQ(rig.windows.of("lumo://voice-log").size(), 4u);
}

TEST(EventHandlingTest, ARunningTurnWithTheVoiceAttachedTakesItsLines) {
  LiveRig rig;
  store::save_session(rig.data, rig.project, records::Session{.id = "sid-1", .harness = "claude"});
  const VoiceContext chat_voice = rig.context("sid-1", std::string("sid-1"));
  platform::RequestQueue queue{rig.turns, rig.clock};
  platform::NoAnalytics stalls;
  platform::NoFinishedTurnRecords finished;
  platform::TurnClaims claims{rig.turns, queue, rig.clock, stalls, finished};
  // Makes sid-1 a chat with a turn running, so that the attach below has a turn to join.
  platform::TurnClaim claim = claims.claim_chat_turn("sid-1", std::chrono::seconds(1));
  std::vector<std::string> taken;
  // Returning true says the turn took the line. The handler then writes no transcript entry and
  // sends no store-changed, so the words aren't kept twice.
  rig.turns.running_turn_attach("sid-1", [&](std::string_view said, std::string_view text) {
    taken.push_back(std::string(said) + ":" + std::string(text));
    return true;
  });
  // The clock moves on after the session was saved, so last_sent matches the present time below
  // because the handler stamps it.
  rig.clock.advance(std::chrono::seconds(5));
  handle_live_session_event(
      rig.parts, chat_voice,
      events({LiveEvent::ChatLine{"user", "yes"}, LiveEvent::ChatLine{"agent", "done"}}));
  EXPECT_EQ(taken, (std::vector<std::string>{"user:yes", "agent:done"}));
  EXPECT_TRUE(transcript_texts(rig, std::string("sid-1")).empty());
  EXPECT_TRUE(rig.windows.of("lumo://store-changed").empty());
  EXPECT_EQ(store::load_session(rig.data, rig.project, "sid-1")->last_sent, rig.clock.now_unix_ms());
  (void)claims.end_running_turn(std::move(claim), platform::TakeQueue::No);
}

TEST(EventHandlingTest, ARelayDoneOnTheCrossChatVoiceIsLoggedAndNoted) {
  LiveRig rig;
  store::save_session(rig.data, rig.project,
                      records::Session{.id = "sid-1", .harness = "claude", .title = "Fix"});
  const VoiceContext router = rig.context(std::string(kRouterKey), std::nullopt);
  // Off the cross-chat modes nothing happens.
  handle_live_session_event(rig.parts, router, events({LiveEvent::RelayDone{std::nullopt, "said", "heard"}}));
  EXPECT_TRUE(voice_log_lines(rig).empty());

  rig.write_config({{"voice_super", true}});
  // Blank text counts as nothing said: two spaces and an empty string log no line.
  handle_live_session_event(rig.parts, router, events({LiveEvent::RelayDone{std::nullopt, "  ", ""}}));
  // The log gets heard trimmed, while the neighbours and the window get it with its spaces, as it
  // came.
  handle_live_session_event(rig.parts, router, events({LiveEvent::RelayDone{std::nullopt, "", " heard "}}));
  EXPECT_EQ(voice_log_lines(rig), (std::vector<std::string>{"user|heard|"}));
  EXPECT_EQ(rig.neighbours.lines, (std::vector<std::pair<std::string, std::string>>{{"user", " heard "}}));
  EXPECT_EQ(rig.windows.of("lumo://voice-transcript"),
            std::vector<std::string>{R"({"role":"user","text":" heard "})"});
  {
    // The lock has a block of its own because the handler fills voice_notes further down; still
    // holding it there could leave the test waiting on itself.
    std::lock_guard lock(router.cells->voice_notes.lock);
    EXPECT_TRUE(router.cells->voice_notes.value.empty());
  }

  rig.write_config({{"voice_mega", true}});
  // said becomes Lumo's line and heard the user's. The ChatRef gives Lumo's line a target that
  // ends in the session's title, while the user's line has none. With the line heard before, that
  // makes 3. The notes hold just these two, since super mode alone added none.
  handle_live_session_event(
      rig.parts, router,
      events({LiveEvent::RelayDone{ChatRef{rig.project, "sid-1"}, "It's done.", "thanks"}}));
  const std::vector<std::string> lines = voice_log_lines(rig);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1], "lumo|It's done.|proj › root › Fix");
  EXPECT_EQ(lines[2], "user|thanks|");
  std::lock_guard lock(router.cells->voice_notes.lock);
  EXPECT_EQ(router.cells->voice_notes.value, (std::vector<std::string>{"Lumo: It's done.", "User: thanks"}));
}

TEST(EventHandlingTest, TheSendCheckStartsOnlyForAPlainChatVoicesSpokenReply) {
  LiveRig rig;
  const VoiceContext chat_voice = rig.context("sid-1", std::string("sid-1"));
  const VoiceContext router = rig.context(std::string(kRouterKey), std::nullopt);
  chat_voice.cells->send_calls.store(3);
  // Of the five events one starts a check. This one has a blank reply, the next comes from the
  // router, and the last two are held back by a waiting review and by the config.
  handle_live_session_event(rig.parts, chat_voice, events({LiveEvent::SendCheck{"do it", "  "}}));
  handle_live_session_event(rig.parts, router, events({LiveEvent::SendCheck{"do it", "done"}}));
  handle_live_session_event(rig.parts, chat_voice, events({LiveEvent::SendCheck{"do it", "I sent it"}}));
  rig.review.set(records::JsonValue(Json{{"instruction", "waiting"}}));
  handle_live_session_event(rig.parts, chat_voice, events({LiveEvent::SendCheck{"again", "sent"}}));
  // The review is taken out again so that the config alone is what holds back the last check.
  rig.review.take();
  rig.write_config({{"voice_send_check", false}});
  handle_live_session_event(rig.parts, chat_voice, events({LiveEvent::SendCheck{"more", "sent"}}));
  EXPECT_EQ(rig.neighbours.checks, std::vector<std::string>{"3|do it|I sent it"});
}

TEST(EventHandlingTest, ToolCallsAreCountedAndEachGetsAnAnswer) {
  LiveRig rig;
  const VoiceContext chat_voice = rig.context("sid-1", std::string("sid-1"));
  // An unknown tool is answered with an error, and ToolAnswerAgain posts the answer it carries
  // under its own id, c0. It isn't counted as a call: c1 and c2 make the 2 below.
  handle_live_session_event(
      rig.parts, chat_voice,
      events({LiveEvent::ToolCall{records::JsonValue(Json::object()), "no_such_tool", "c1"},
              LiveEvent::ToolAnswerAgain{records::JsonValue(Json{{"status", "done"}}), "find_name", "c0"}}));
  EXPECT_FALSE(chat_voice.cells->send_claude_called.load());
  handle_live_session_event(
      rig.parts, chat_voice,
      events({LiveEvent::ToolCall{records::JsonValue(Json::object()), "send_claude", "c2"}}));
  EXPECT_TRUE(chat_voice.cells->send_claude_called.load());
  EXPECT_EQ(chat_voice.cells->tool_call_count.load(), 2u);
  // send_claude answers from its task.
  std::vector<std::string> sent;
  // Each posted() takes the waiting items off the queue, so the polls add them up in sent. The
  // first two may be there well before the task behind send_claude has answered.
  testing::eventually([&] {
    for (const VoiceOutbound& item : rig.posted())
      sent.push_back(item.payload);
    return sent.size() >= 3;
  });
  EXPECT_EQ(
      sent,
      (std::vector<std::string>{
          R"({"toolResponse":{"functionResponses":[{"id":"c1","name":"no_such_tool","response":{"error":"unknown tool"}}]}})",
          R"({"toolResponse":{"functionResponses":[{"id":"c0","name":"find_name","response":{"status":"done"}}]}})",
          R"({"toolResponse":{"functionResponses":[{"id":"c2","name":"send_claude","response":{"error":"Not sent: the instruction is empty — ask the user what they want done."}}]}})"}));
}

TEST(EventHandlingTest, SilentNewsIsSentOnceMoreWithAFreshMeasurement) {
  LiveRig rig;
  const VoiceContext voice = rig.context("sid-1", std::string("sid-1"));
  // Figures left from an earlier reply. The first three have to be cleared, or the second try
  // would be measured with them; turns_on_socket isn't reset and keeps its 4.
  voice.cells->reply_timing.first_audio_ms = 5;
  voice.cells->reply_timing.audio_bytes = 10;
  voice.cells->reply_timing.tool_called = true;
  voice.cells->reply_timing.turns_on_socket = 4;
  handle_live_session_event(rig.parts, voice, events({LiveEvent::SpeakAgain{"The build passed."}}));
  EXPECT_EQ(rig.log.lines().back(), "[voice] sid-1: answered its news with no sound — sending it once more");
  const ReplyTiming& timing = voice.cells->reply_timing;
  EXPECT_EQ(timing.start_ms.load(), rig.clock.now_unix_ms());
  EXPECT_EQ(timing.first_audio_ms.load() + timing.audio_bytes.load(), 0u);
  EXPECT_FALSE(timing.tool_called.load());
  EXPECT_EQ(timing.turns_on_socket.load(), 4u);
  const std::vector<VoiceOutbound> posted = rig.posted();
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].kind, VoiceOutbound::Kind::Text);
  EXPECT_EQ(posted[0].payload, "The build passed.");
}

TEST(EventHandlingTest, TheRelaysTalkFiguresGoToTheDailyVoiceUseOnlyWhenBothAreNumbers) {
  LiveRig rig;
  const VoiceContext voice = rig.context("sid-1", std::string("sid-1"));
  handle_live_session_event(rig.parts, voice,
                            events({LiveEvent::Backend{records::JsonValue(Json{{"used", 2}})}}));
  EXPECT_FALSE(std::filesystem::exists(rig.home / ".lumo/voice-pace.json"));
  handle_live_session_event(
      rig.parts, voice, events({LiveEvent::Backend{records::JsonValue(Json{{"used", 2}, {"talk_s", 1.5}})}}));
  const Json pace = Json::parse(testing::read_text(rig.home / ".lumo/voice-pace.json"));
  // There is one entry, and 1.5 is looked for in its text, so the test doesn't fix where inside
  // the entry the figure is kept.
  ASSERT_EQ(pace.size(), 1u);
  EXPECT_NE(pace.dump().find("1.5"), std::string::npos);
}

}  // namespace
}  // namespace lumo::voice::live
