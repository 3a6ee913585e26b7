// Small questions the microphone worker, the talk-key slot and the route ask of a gate event.
#pragma once

#include "voice/audio/SpeechGate.h"

#include <cstddef>

namespace lumo::voice::audio::detail {

inline bool is_activity_start(const GateEvent& event) { return event.kind == GateEvent::Kind::ActivityStart; }
inline bool is_activity_end(const GateEvent& event) { return event.kind == GateEvent::Kind::ActivityEnd; }
inline bool is_audio(const GateEvent& event) { return event.kind == GateEvent::Kind::Audio; }

// The audio bytes an event carries (0 for a start or an end).
inline std::size_t audio_bytes(const GateEvent& event) { return is_audio(event) ? event.pcm.size() : 0; }

}  // namespace lumo::voice::audio::detail
