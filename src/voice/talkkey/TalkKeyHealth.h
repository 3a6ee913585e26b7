// The talk key's health thread: while armed it watches, for the log only, the ways a desktop-wide
// key watch stops working without an error: a window in front whose keys pass it by, another
// program injecting the talk key, and the watch no longer being called while the user types.
#pragma once

#include "base/Forward.h"
#include "platform/KeyInput.h"
#include "voice/talkkey/TalkKeyHooks.h"
#include "voice/talkkey/TalkKeyNaps.h"

#include <atomic>
#include <cstdint>

namespace lumo::voice::talkkey {

struct HealthLinks {
  platform::InputFacts& input;
  const TalkKeyCounters& counters;
  const std::atomic<std::uint8_t>& running;
  // The thread ends when this moves past its own generation.
  const std::atomic<std::uint64_t>& log_gen;
  TalkKeyNaps& naps;
  bool self_elevated = false;
  base::Clock& clock;
  base::Logger& log;
};

// The body of "lumo-talk-key-log" for generation `gen`.
void talk_key_health_thread(const HealthLinks& links, std::uint64_t gen);

// "hooks alive: ..." of the counts.
std::string hooks_alive_text(const TalkKeyCounts& counts);

}  // namespace lumo::voice::talkkey
