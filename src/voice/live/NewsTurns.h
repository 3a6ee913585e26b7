// News turns: with a voice per chat, news of another chat is told by that chat's own voice. After
// a short countdown while the room is quiet, the microphone is lent to it; it speaks its news, the
// user may answer, and after 5 s of quiet (or when the chat on screen changes, or its voice
// closes) the microphone goes back. Each step is shown through "lumo://voice-turn".
#pragma once

#include "voice/live/VoiceSessionState.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace lumo::base {
class Logger;
}
namespace lumo::platform {
class Analytics;
}

namespace lumo::voice::live {

inline constexpr std::string_view kVoiceTurnEvent = "lumo://voice-turn";

// Points the microphone at the open voice with that key; false, with nothing changed, when no
// open voice has it.
using MicRouter = std::function<bool(std::string_view key)>;

// What the floor thread keeps for the news turns: the chat whose news waits for a turn and since
// when, and the chats' labels (found once per chat: the lookup searches every project).
struct NewsMemory {
  std::optional<std::pair<std::string, std::uint64_t>> candidate;
  std::map<std::string, std::pair<std::string, std::string>> labels;
};

// One tick's view of the room, from the floor.
struct NewsInputs {
  std::uint64_t now_ms = 0;
  bool playing = false;   // reply audio is queued for the speaker
  bool mic_live = false;  // the user is speaking, or the talk key is in use
  std::optional<std::string> active;  // the chat on screen
};

// What the news step tells the floor for this tick: the "lumo://voice-turn" payload (compact JSON
// text, "null" when there is nothing to show), the one chat whose relays may be chosen (none: any)
// and whether that chat's relays go now, without hold or spacing (the tick a turn starts).
struct NewsOutcome {
  std::string payload = "null";
  std::optional<std::string> only_chat;
  bool force = false;
};

struct NewsParts {
  GeminiSession& session;
  platform::Analytics& analytics;
  base::Logger& log;
  // Moves the microphone to the open voice with that key; false when there is none.
  const MicRouter& route_mic_to_voice;
  // (workspace label, full label) of a chat.
  std::function<std::pair<std::string, std::string>(std::string_view sid)> labels;
};

// The news step of one floor tick, under the open turn's lock: follows the open turn (and ends
// it when it is done, its chat was switched away from, or its voice is gone), or looks for the
// next chat whose news waits and counts down to its turn. May set `last_busy_ms`.
NewsOutcome news_step(const NewsParts& parts, NewsMemory& memory, std::uint64_t& last_busy_ms,
                      const NewsInputs& in);

}  // namespace lumo::voice::live
