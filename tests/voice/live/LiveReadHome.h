// A voice's context and everything reading its server messages needs, in a temporary home: the
// real diagnostics log, analytics queue, reply ring, tool-call start table and voice history file,
// and a plain stand-in for the send check's record, which keeps what it was given for a test to
// look at.
#pragma once

#include "CaptureLogger.h"
#include "FakeClock.h"
#include "TempDir.h"
#include "backend/AnalyticsQueue.h"
#include "base/Base64.h"
#include "base/Text.h"
#include "platform/DataFolder.h"
#include "voice/audio/MicState.h"
#include "voice/logs/VoiceDiagnostics.h"
#include "voice/audio/ReplyAudio.h"
#include "voice/audio/SpeakerStats.h"
#include "voice/live/ConversationRecords.h"
#include "voice/audio/MicRoute.h"
#include "voice/live/ServerMessages.h"
#include "voice/live/ToolAnswers.h"
#include "voice/live/VoiceContext.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace lumo::testing {

// Feeds server frames to the live message parser over real parts in a temporary home, and turns
// the events and the state left behind into plain texts that a test can compare whole. The context
// and the two word strings live as long as the home, so successive reads can carry one turn on
// over several frames. State in the shared cells and the reply ring is read under its own lock. A
// test reads its frames first and asks for the diagnostics records last, because that ends the log
// the parser writes to.
struct LiveReadHome {
  using Json = nlohmann::ordered_json;

  explicit LiveReadHome(std::optional<std::string> sid = std::string("sid-1")) {
    // Without a sid the context takes the router's key and its own sid stays empty; by default
    // both are "sid-1".
    const std::string key = sid ? *sid : std::string(voice::live::kRouterKey);
    // A project folder that exists, so that the chat voice's history file can be written.
    const std::filesystem::path project = home.path() / "p";
    std::filesystem::create_directories(project);
    // Filled in here rather than in a member initializer because it needs the project folder. By
    // now `replies` and `route`, which the cells are given, are already built.
    context = voice::live::VoiceContext{
        key, project.string(), "Puck", sid,
        std::make_shared<voice::live::VoiceCells>(replies, route, std::make_shared<std::atomic<std::uint64_t>>(0),
                                                  std::make_shared<std::atomic<bool>>(false))};
  }

  // The events as "Kind:field|field" texts, for comparing whole lists.
  static std::vector<std::string> describe(const voice::live::LiveEvents& events) {
    using voice::live::LiveEvent;
    std::vector<std::string> out;
    for (const LiveEvent& event : events) {
      // Each kind is matched by its exact type, and one that matches no branch adds no text. A new
      // kind of event needs a branch here, or comparisons of whole lists will not show it.
      std::visit(
          [&](const auto& e) {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, LiveEvent::VoiceState>) out.push_back("state:" + std::string(e.state));
            if constexpr (std::is_same_v<T, LiveEvent::Transcript>)
              out.push_back("transcript:" + std::string(e.role) + "|" + e.text);
            if constexpr (std::is_same_v<T, LiveEvent::ChatLine>)
              out.push_back("chat:" + std::string(e.who) + "|" + e.text);
            // A relay without a chat shows "-" in place of the sid, as in
            // "relay_done:-|reply|words", so it cannot be taken for one with an empty sid.
            if constexpr (std::is_same_v<T, LiveEvent::RelayDone>)
              out.push_back("relay_done:" + (e.chat ? e.chat->sid : std::string("-")) + "|" + e.reply + "|" + e.user_words);
            if constexpr (std::is_same_v<T, LiveEvent::UsageReport>)
              out.push_back(std::string("usage:") + (e.turn_complete ? "done" : "open") + "|" + e.usage.dump());
            if constexpr (std::is_same_v<T, LiveEvent::ToolCall>)
              out.push_back("tool:" + e.name + "|" + e.id + "|" + e.args.dump());
            if constexpr (std::is_same_v<T, LiveEvent::SendCheck>) out.push_back("send_check:" + e.user_words + "|" + e.reply);
            if constexpr (std::is_same_v<T, LiveEvent::SpeakAgain>) out.push_back("speak_again:" + e.text);
            if constexpr (std::is_same_v<T, LiveEvent::VoiceLine>)
              out.push_back("line:" + std::string(e.kind) + "|" + e.text);
            if constexpr (std::is_same_v<T, LiveEvent::ToolAnswerAgain>)
              out.push_back("answer_again:" + e.name + "|" + e.id + "|" + e.answer.dump());
            if constexpr (std::is_same_v<T, LiveEvent::Backend>) out.push_back("backend:" + e.value.dump());
            if constexpr (std::is_same_v<T, LiveEvent::GoAway>) out.push_back("go_away:" + std::to_string(e.time_left_ms));
          },
          event.kind);
    }
    return out;
  }

  voice::live::LiveEvents read(std::string_view frame) {
    // The same two strings go into every call, so what one frame leaves in them is there for the
    // next. A test that wants a fresh turn clears them itself.
    return voice::live::parse_live_server_message(parts, context, frame, user_words, reply_words);
  }
  // Parses the frame anew, so calling this after read() with the same frame feeds it to the voice
  // twice.
  std::vector<std::string> read_described(std::string_view frame) { return describe(read(frame)); }

  // The conversation lines as "role|text".
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    std::lock_guard lock(context.cells->conversation_lines.lock);
    for (const auto& line : context.cells->conversation_lines.value) out.push_back(std::string(line.role) + "|" + line.text);
    return out;
  }
  std::vector<std::string> notes() const {
    // The copy is made before the lock is released, so the caller's list does not change with
    // later notes.
    std::lock_guard lock(context.cells->voice_notes.lock);
    return context.cells->voice_notes.value;
  }
  std::size_t queued_samples() {
    std::lock_guard lock(replies.lock);
    return replies.samples.size();
  }
  std::vector<std::pair<std::string, Json>> analytics_events() const {
    std::vector<std::pair<std::string, Json>> events;
    for (const backend::AnalyticsEvent& event : analytics.queued()) events.emplace_back(event.name, Json::parse(event.props));
    return events;
  }
  // Ends the diagnostics log (nothing may write to it afterwards) and gives its records without
  // their times.
  std::vector<std::string> finish_diag() {
    // The log is destroyed before its file is opened, so that it is done writing when the records
    // are read. `diag` still names the destroyed object, so no read() may follow.
    diag_log.reset();
    std::vector<std::string> records;
    // If the file does not exist the stream fails to open, the loop does not run and the list is
    // empty.
    std::ifstream in(home / ".lumo" / "voice-diag.jsonl");
    for (std::string line; std::getline(in, line);) {
      Json record = Json::parse(line);
      // The time is dropped so that expected texts need not know it. The other fields keep their
      // written order, because Json is the ordered kind, and an expected text must list them in
      // that order.
      record.erase("t");
      records.push_back(record.dump());
    }
    return records;
  }
  // Starts a reply measurement, as the writer does when it hands the model a turn.
  void start_reply_timing() {
    auto& timing = context.cells->reply_timing;
    // Taken from the clock that record_parts also hands to the parser, so that both ends of a
    // measurement are on the same time.
    timing.start_ms = clock.now_unix_ms();
    // The zeros clear what an earlier reply left; without them a second measurement in the same
    // home would start from the first one's figures.
    timing.first_audio_ms = 0;
    timing.last_audio_ms = 0;
    timing.audio_bytes = 0;
    timing.tool_called = false;
  }

  // A frame with the given PCM bytes as one inline audio part.
  static std::string audio_frame(std::string_view pcm) {
    // The bytes go in as base64 because raw PCM is not valid UTF-8 in general, and dump() throws
    // on such text; the bytes 00 01 become "AAE=". Json::array is spelled out because some
    // compilers take a braced list holding a single json for that json itself.
    return Json{{"serverContent", {{"modelTurn", {{"parts", Json::array({Json{{"inlineData", {{"mimeType", "audio/pcm;rate=24000"}, {"data", base::base64_encode(pcm)}}}}})}}}}}}
        .dump();
  }

  // The order of the members matters, as later ones hold references to earlier ones: `data` uses
  // the home, clock and log, and `parts` at the end uses most of the rest. The home is destroyed
  // last, after everything that has files in it.
  TempDir home;
  FakeClock clock{1'700'000'000'000};
  CaptureLogger log;
  platform::DataFolder data{home.path(), clock, log};
  // An optional, built in place, so that finish_diag() can end the log while the rest of the home
  // lives on.
  std::optional<voice::VoiceDiagnostics> diag_log{std::in_place, data};
  voice::VoiceDiagnostics& diag = *diag_log;
  backend::NoAnalyticsSender sender;
  backend::AnalyticsQueue analytics{data, sender};
  voice::audio::ReplyAudio replies;
  voice::audio::PlaybackStats playback;
  std::atomic<bool> speaker_failed{false};
  voice::live::ToolCallStarts starts;
  voice::live::VoiceActivityFlags flags;
  voice::live::MicRoute route{flags, [](voice::audio::TurnStats, std::string_view, std::uint8_t) {}};
  voice::live::VoiceContext context;

  // The send check's stand-in keeps what it was given.
  struct SendCheckStandIn final : voice::live::SendCheckNotes {
    std::vector<std::tuple<std::string, std::string, std::string>>& notes;
    explicit SendCheckStandIn(std::vector<std::tuple<std::string, std::string, std::string>>& kept) : notes(kept) {}
    void send_check_note(std::string_view sid, std::string_view kind, std::string_view text) override {
      notes.emplace_back(std::string(sid), std::string(kind), std::string(text));
    }
  };
  std::vector<std::tuple<std::string, std::string, std::string>> send_check_notes;
  SendCheckStandIn send_check{send_check_notes};

  voice::live::RecordParts record_parts{.clock = clock, .diag = diag, .data = data, .send_check = send_check};
  // Filled by position, so the order here must follow the fields of LiveReadParts.
  voice::live::LiveReadParts parts{record_parts, log, analytics, playback, speaker_failed, starts};

  std::string user_words;
  std::string reply_words;
};

}  // namespace lumo::testing
