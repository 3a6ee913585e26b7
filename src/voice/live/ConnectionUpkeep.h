// The small routines around one voice connection's life: the transcription languages its set-up
// carries, the replay of what waited for it, whether the voice still has work under way (so an
// idle connection may park), and its record in the voice diagnostics log.
#pragma once

#include "voice/live/VoiceContext.h"
#include "voice/audio/VoiceOutbound.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::voice::live {

class ConnectionReports;
class PendingWork;

// The most speech replayed into a new connection: 15 s at 16 kHz.
inline constexpr std::uint64_t kReplayAudioBudget = 240000;

// Puts the messages on `queue` in order, audio only while the running total (in samples) stays
// within the budget; returns the dropped audio in whole seconds. A closed queue drops quietly.
std::uint64_t replay_voice_backlog(std::vector<VoiceOutbound> messages, OutboundQueue& queue,
                                   std::uint64_t& audio_total);

// Whether the voice still has something under way: reply audio queued for the speaker, a tool
// call of the current socket unanswered, a reply awaited (`reply_deadline` not 0), news waiting
// for this voice, or a question, permission card or review open.
bool voice_has_pending_work(PendingWork& pending, const VoiceContext& context, std::uint64_t reply_deadline);

// Whether a goAway may be followed now: no words of the user or of the voice wait in the turn's
// buffers, no tool call of the current socket is unanswered, and no reply is awaited.
bool voice_is_quiet(const VoiceContext& context, std::string_view user_words, std::string_view reply_words,
                    std::uint64_t reply_deadline);

// Writes a "conn" record, with "gate_events_closed" set, to the voice diagnostics log.
void report_voice_conn(ConnectionReports& reports, nlohmann::ordered_json record);

}  // namespace lumo::voice::live
