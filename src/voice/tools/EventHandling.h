// Where the events read from the live model's messages take effect: the windows are told (voice
// state, transcript and voice lines, store changes), what was said is recorded (the chat's
// transcript, the voice log, the voice's notes), tool calls go to the dispatcher, stored answers
// and news texts go out again, the voice's own words are watched for a claimed send, and the turn
// is handed to the send check.
#pragma once

#include "voice/live/LiveEvent.h"
#include "voice/live/VoiceContext.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace lumo::base {
class Clock;
class Logger;
}  // namespace lumo::base
namespace lumo::platform {
class DataFolder;
class TurnRegistry;
}  // namespace lumo::platform
namespace lumo::store {
class EventSink;
}
namespace lumo::turn {
class ActiveChat;
class ReviewState;
}  // namespace lumo::turn

namespace lumo::voice::live {

struct GeminiSession;
class VoiceToolDispatch;

inline constexpr std::string_view kVoiceStateEvent = "lumo://voice-state";
inline constexpr std::string_view kVoiceTranscriptEvent = "lumo://voice-transcript";
inline constexpr std::string_view kVoiceLineEvent = "lumo://voice-line";
inline constexpr std::string_view kStoreChangedEvent = "lumo://store-changed";
inline constexpr std::string_view kVoiceLogEvent = "lumo://voice-log";

// What the handling uses of the live session's other parts.
class LiveEventNeighbours {
 public:
  virtual ~LiveEventNeighbours() = default;
  // Records a line of the voice's conversation ("user" or "model"; trimmed, a blank one skipped)
  // and saves the voice's history.
  virtual void record_conversation_line(const VoiceContext& context, std::string_view role,
                                        std::string_view text) = 0;
  // Starts the check of whether the voice said it passed a request on without sending it; not
  // waited for. `send_calls` is the voice's count of send calls when the turn ended.
  virtual void run_send_check(VoiceContext context, std::uint64_t send_calls, std::string user_words,
                              std::string reply) = 0;
};

struct LiveEventParts {
  const platform::DataFolder& data;
  base::Clock& clock;
  base::Logger& log;
  store::EventSink& windows;
  // The chats' running turns: one with the voice attached takes the voice's lines itself.
  platform::TurnRegistry& turns;
  turn::ActiveChat& active_chat;
  const turn::ReviewState& review;
  GeminiSession& session;
  VoiceToolDispatch& tools;
  LiveEventNeighbours& neighbours;
};

// Whether the voice's own words claim a request was passed on ("sending", "working on", ...),
// searched anywhere in the text, ignoring case.
bool claims_send(std::string_view words);

// Acts on one message's events in order. Returns whether a goAway was among them and, if so, the
// time it left (the last one's). Never waits on the network: long work runs as tasks.
std::pair<bool, std::uint64_t> handle_live_session_event(const LiveEventParts& app,
                                                         const VoiceContext& context, LiveEvents events);

}  // namespace lumo::voice::live
