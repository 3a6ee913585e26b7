// What the one writer of a voice connection's socket does at the start of each user turn: the
// turn is logged, the windows are told the user is talking, the turn's tool calls start over,
// and the short state note that goes to the model just ahead of the turn is made.
#pragma once

#include "voice/live/VoiceContext.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumo::platform {
class DataFolder;
}
namespace lumo::store {
class EventSink;
}
namespace lumo::voice {
class VoiceDiagnostics;
}
namespace lumo::voice::live {
class InflightVoiceRequests;
}

namespace lumo::voice::delivery {

inline constexpr std::string_view kReplyShortNote =
    "(Lumo state, not from the user: Reply short; no closing offer or question.)";

// The one-voice mode's notes ahead of a user turn.
class TurnStateNotes {
 public:
  virtual ~TurnStateNotes() = default;
  // The state note waiting for the next turn, taken so that it goes once.
  virtual std::optional<std::string> take_pending_state_note() = 0;
  // The note of what the user is viewing.
  virtual std::string viewing_state_note() = 0;
};

// What a user turn's start reaches.
struct TurnStartParts {
  const platform::DataFolder& data;
  VoiceDiagnostics& diag;
  store::EventSink& windows;
  const live::InflightVoiceRequests& inflight;
  TurnStateNotes& notes;
};

// The start of a user turn of `voice` at `now_ms` (the writer has emptied its tool calls): logs it, sends
// "lumo://voice-line" ({"kind": "talk", "text": "", "sid", "chat": null, "multi": false}), takes
// the claimed and sent flags, and gives the note to write ahead of the turn, if any.
std::optional<std::string> voice_turn_start(const TurnStartParts& parts, const live::VoiceContext& voice,
                                            std::uint64_t now_ms);

// The note followed by one space and kReplyShortNote, or kReplyShortNote alone.
std::string reply_short_note(const std::optional<std::string>& note);

// The spoken name of an agent id ("Claude Code", "Codex", "Antigravity", "OpenCode", "Cursor",
// "pi"), "The agent" for a text that names none.
std::string agent_name_from_id(std::string_view id);

}  // namespace lumo::voice::delivery
