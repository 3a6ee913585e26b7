// The voice connection's socket sender as the program wires it: the note it writes just ahead of
// each user turn for a chat's voice and for the voice of all chats, the flags and the tool calls
// that start over with each turn, the windows told the user talks, the microphone count and the
// reply measurement; and the spoken names of the agents.
#include "voice/tools/VoiceSocketSender.h"

#include "../live/LiveRig.h"
#include "../live/RecordingSocket.h"
#include "../live/RelayVoiceRun.h"
#include "voice/logs/VoiceDiagnostics.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace lumo::voice::delivery {
namespace {

using Json = nlohmann::ordered_json;

// The text of a turn-start note frame (client content, one user part, the turn left open); empty
// for any other frame.
std::string note_of(const std::string& frame) {
  const Json message = Json::parse(frame);
  // An activity start ends here with empty text, so it can't be mistaken for a note.
  if (!message.contains("clientContent")) return {};
  // These checks are EXPECT because a googletest ASSERT can't be used in a function that returns a
  // value. The turn stays open so that the user's speech can follow the note in it.
  EXPECT_EQ(message["clientContent"]["turnComplete"], false);
  EXPECT_EQ(message["clientContent"]["turns"].size(), 1u);
  EXPECT_EQ(message["clientContent"]["turns"][0]["role"], "user");
  return message["clientContent"]["turns"][0]["parts"][0]["text"].get<std::string>();
}

constexpr std::string_view kActivityStart = R"({"realtimeInput":{"activityStart":{}}})";
// A string rather than a string_view, since the expected notes below are built from it with plus.
const std::string kNothingSent =
    "(Lumo state, not from the user: nothing has been sent to the agent yet. If the user wants this done, call "
    "send_claude now; never say it's done.)";

class VoiceSocketSenderTest : public ::testing::Test {
 protected:
  // The frames the wired sender writes for one activity start of `voice`.
  std::vector<std::string> start_turn(const live::VoiceContext& voice) {
    // The queue is filled and closed before the writer runs on this same thread. What was queued
    // is still written, and the close lets the call return instead of waiting for more messages.
    auto queue = std::make_shared<live::OutboundQueue>();
    auto socket = std::make_shared<live::RecordingSocket>();
    queue->try_send(live::VoiceOutbound::activity_start());
    queue->close();
    run.neighbours->voice_writer_task(voice, socket, queue, std::make_shared<std::atomic<std::uint64_t>>(0));
    return socket->frames();
  }

  // The run is finished here, while the rig it was built on still exists.
  ~VoiceSocketSenderTest() override { run.finish(); }

  // The rig must be declared before the run: members are built in this order and destroyed in
  // reverse.
  live::LiveRig rig;
  live::RelayVoiceRun run{rig, 1};
};

TEST_F(VoiceSocketSenderTest, EveryUserTurnOfAChatVoiceStartsWithItsStateNote) {
  struct Row {
    std::string name;
    bool claimed;
    bool sent;
    std::vector<std::string> in_flight;
    std::string note;
  };
  const std::string reply_short(kReplyShortNote);
  // The last row is also claimed and not sent, yet it gets the in-flight note instead of the
  // nothing-sent one. The short-reply note comes last in all four rows.
  const std::vector<Row> rows{
      {"nothing to say", false, false, {}, reply_short},
      {"claimed and not sent", true, false, {}, kNothingSent + " " + reply_short},
      {"claimed and sent in the same turn", true, true, {}, reply_short},
      {"a request in flight",
       true,
       false,
       {"fix the parser"},
       "(Lumo state, not from the user: the agent is still working on \"fix the parser\" — no result yet. A new "
       "request still goes now with send_claude; an answer to the agent's question goes with answer_ask.) " +
           reply_short},
  };
  for (const Row& row : rows) {
    // Each row has its own key and chat id, so flags and requests in flight can't leak from one
    // row into another.
    live::VoiceContext voice = rig.context("chat-" + row.name, "sid-" + row.name);
    std::vector<std::uint64_t> ids;
    for (const std::string& text : row.in_flight)
      ids.push_back(rig.session.inflight_requests.register_inflight_voice_request(voice.key, text));
    // These flags stand for what the previous turn left behind. The note is made from them.
    voice.cells->claimed_send.store(row.claimed);
    voice.cells->send_claude_called.store(row.sent);
    voice.cells->turn_calls.value = {"send_claude {}"};

    const std::vector<std::string> frames = start_turn(voice);
    // Two frames in a fixed order: the note has to be written ahead of the activity start to count
    // for the turn that begins.
    ASSERT_EQ(frames.size(), 2u) << row.name;
    EXPECT_EQ(note_of(frames[0]), row.note) << row.name;
    EXPECT_EQ(frames[1], kActivityStart) << row.name;
    // The flags are cleared even though the note was built from them, so they must be read first.
    // Clearing them earlier would lose the nothing-sent note.
    EXPECT_FALSE(voice.cells->claimed_send.load()) << row.name;
    EXPECT_FALSE(voice.cells->send_claude_called.load()) << row.name;
    EXPECT_TRUE(voice.cells->turn_calls.value.empty()) << row.name;
    // The session is shared by the rows, so the requests registered for this one are taken out
    // again.
    for (std::uint64_t id : ids) rig.session.inflight_requests.finish_inflight_voice_request(id);
  }
  const std::vector<std::string> lines = rig.windows.of(live::kVoiceLineEvent);
  // One talk event per started turn, whichever note went out.
  ASSERT_EQ(lines.size(), rows.size());
  EXPECT_EQ(lines[0], R"({"kind":"talk","text":"","sid":"sid-nothing to say","chat":null,"multi":false})");
}

TEST_F(VoiceSocketSenderTest, TheVoiceOfAllChatsGetsANoteOnlyWhenNothingWasSent) {
  live::VoiceContext voice = rig.context(std::string(live::kRouterKey), std::nullopt);
  std::vector<std::string> frames = start_turn(voice);
  // The activity start is the only frame: this voice doesn't get the short-reply note that a
  // chat's voice gets.
  EXPECT_EQ(frames, std::vector<std::string>{std::string(kActivityStart)});
  EXPECT_EQ(rig.windows.of(live::kVoiceLineEvent).back(),
            R"({"kind":"talk","text":"","sid":null,"chat":null,"multi":false})");

  // The same voice goes on to a second turn, now with a claim left over from the first.
  voice.cells->claimed_send.store(true);
  frames = start_turn(voice);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(note_of(frames[0]), kNothingSent);
}

TEST_F(VoiceSocketSenderTest, TheOneVoiceModesPutTheirStateNotesFirst) {
  VoiceDiagnostics diag{rig.data};
  // The pending note is taken once, and counted; the user views chat Two.
  struct Notes final : TurnStateNotes {
    std::optional<std::string> take_pending_state_note() override {
      // Calls are counted even when nothing is pending, so the total shows how often the note was
      // asked for.
      ++taken;
      // The exchange hands out the note and leaves nothing behind, so a second call in the same
      // turn gets no value.
      return std::exchange(pending, std::nullopt);
    }
    std::string viewing_state_note() override { return "(viewing: chat Two)"; }
    int taken = 0;
    std::optional<std::string> pending;
  } notes;
  // These names refer to the members themselves, so a row can set the pending note after the parts
  // have been put together.
  int& pending_taken = notes.taken;
  std::optional<std::string>& pending = notes.pending;
  const TurnStartParts parts{.data = rig.data,
                             .diag = diag,
                             .windows = rig.windows,
                             .inflight = rig.session.inflight_requests,
                             .notes = notes};
  live::VoiceContext voice = rig.context(std::string(live::kRouterKey), std::nullopt);
  struct Row {
    Json config;
    std::optional<std::string> pending;
    bool claimed;
    std::optional<std::string> note;
  };
  // With voice_mega the order is pending note, viewed chat, nothing-sent note, joined by single
  // spaces. The text "yes" does not switch the mode on: the value must be the boolean true.
  const std::vector<Row> rows{
      {Json::object(), "(pending)", false, std::nullopt},
      {{{"voice_mega", true}}, "(pending)", true, "(pending) (viewing: chat Two) " + kNothingSent},
      {{{"voice_mega", true}}, std::nullopt, false, "(viewing: chat Two)"},
      {{{"voice_mega", "yes"}}, "(pending)", false, std::nullopt},
      {{{"voice_super_plus", true}}, "(pending)", false, "(pending)"},
      // Both on: the retired mode takes the pending note first, so it goes out once.
      {{{"voice_super_plus", true}, {"voice_mega", true}}, "(pending)", false, "(viewing: chat Two) (pending)"},
  };
  for (const Row& row : rows) {
    rig.write_config(row.config);
    pending = row.pending;
    voice.cells->claimed_send.store(row.claimed);
    // No note at all is an absent value, not an empty string.
    EXPECT_EQ(voice_turn_start(parts, voice, rig.clock.now_unix_ms()), row.note) << row.config.dump();
    // The setting is read as JSON and compared with true. Asking for a bool would throw on the row
    // that holds the text "yes".
    const bool mode_on = row.config.value("voice_mega", Json(false)) == Json(true) ||
                         row.config.value("voice_super_plus", Json(false)) == Json(true);
    EXPECT_EQ(pending.has_value(), row.pending && !mode_on) << "taken only by a mode that is on: " << row.config.dump();
  }
  // The two voice_mega rows take once each, the voice_super_plus row once and the row with both
  // twice, which makes 5. The other two rows take nothing.
  EXPECT_EQ(pending_taken, 5) << "once per mode that is on";
}

TEST_F(VoiceSocketSenderTest, TheSenderKeepsTheConnectionsFiguresAroundATurn) {
  live::VoiceContext voice = rig.context("chat-1", "chat-1");
  auto queue = std::make_shared<live::OutboundQueue>();
  auto socket = std::make_shared<live::RecordingSocket>();
  auto deadline = std::make_shared<std::atomic<std::uint64_t>>(0);
  // Figures left over from an earlier reply, set to values other than zero so that their reset can
  // be seen.
  voice.cells->reply_timing.first_audio_ms.store(5);
  voice.cells->reply_timing.audio_bytes.store(9);
  voice.cells->reply_timing.tool_called.store(true);
  queue->try_send(live::VoiceOutbound::audio(std::string(4000, 'A')));
  queue->try_send(live::VoiceOutbound::json(R"({"clientContent":{}})"));
  queue->close();
  run.neighbours->voice_writer_task(voice, socket, queue, deadline);
  // The 4000 base64 characters hold 3000 bytes, which are 1500 samples of 16 bits.
  EXPECT_EQ(voice.cells->usage.mic_samples.load(), 1500u);
  EXPECT_EQ(deadline->load(), 0u) << "a message that answers no tool call sets no deadline";
  // Neither audio nor client content starts the reply measurement. That waits for the end of the
  // user's speech.
  EXPECT_EQ(voice.cells->reply_timing.start_ms.load(), 0u);

  rig.clock.advance(std::chrono::seconds(3));
  // The first queue is closed, so the second run needs a new one. The socket is kept and goes on
  // collecting frames.
  queue = std::make_shared<live::OutboundQueue>();
  queue->try_send(live::VoiceOutbound::activity_end());
  queue->close();
  run.neighbours->voice_writer_task(voice, socket, queue, deadline);
  const std::uint64_t now = rig.clock.now_unix_ms();
  // The rig's clock moves only when told to, so the 30 seconds can be checked exactly.
  EXPECT_EQ(deadline->load(), now + 30'000);
  // The end of speech stamps the start and clears the earlier reply's audio time, byte count and
  // tool flag together, so the new measurement doesn't mix with the old.
  EXPECT_EQ(voice.cells->reply_timing.start_ms.load(), now);
  EXPECT_EQ(voice.cells->reply_timing.first_audio_ms.load(), 0u);
  EXPECT_EQ(voice.cells->reply_timing.audio_bytes.load(), 0u);
  EXPECT_FALSE(voice.cells->reply_timing.tool_called.load());
  EXPECT_EQ(socket->frames().back(), R"({"realtimeInput":{"activityEnd":{}}})");
}

TEST(AgentNameTest, TheSpokenNameOfEachAgentId) {
  // Ids are matched exactly, capitals included: "Claude" falls back to "The agent", as do an
  // unknown and an empty id. Two ids share the name Antigravity.
  const std::pair<std::string, std::string> rows[] = {
      {"claude", "Claude Code"}, {"codex", "Codex"},       {"gemini", "Antigravity"}, {"antigravity", "Antigravity"},
      {"opencode", "OpenCode"},  {"cursor", "Cursor"},     {"pi", "pi"},              {"", "The agent"},
      {"Claude", "The agent"},   {"gpt", "The agent"},
  };
  for (const auto& [id, name] : rows) EXPECT_EQ(agent_name_from_id(id), name) << id;
}

}  // namespace
}  // namespace lumo::voice::delivery
