// The second half of a voice connection: reading the relay's frames one at a time, handing each
// to the message parser and the event handling, watching the time (the reply watchdog, parking an
// idle connection, refreshing a quiet one, following a goAway), and ending the connection.
#pragma once

#include "voice/live/VoiceConnection.h"

#include <cstdint>
#include <string>

namespace lumo::voice::live {

// What the opening hands to the run loop.
struct ConnectionRun {
  LiveSocket& socket;
  ReplyDeadline reply_deadline;
  // Unix ms when the connection's call began.
  std::uint64_t start_ms = 0;
  std::string why;
  bool watchdog = true;
};

// The wait of one pass: 500 ms with no heard words pending, the time until they are due (at most
// 500 ms), else 1 ms.
std::uint64_t voice_tick_ms(const VoiceContext& context, std::uint64_t now_ms);

// Runs the loop until the connection ends; returns the failure text or how it ended. Does not
// take the queue out of the link or stop the writer: the caller does, right after.
ConnectionOutcome run_connection_loop(const ConnectionParts& parts, ConnectionInputs& inputs, ConnectionRun& run);

}  // namespace lumo::voice::live
