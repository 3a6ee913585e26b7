// What goes out on a voice's socket: each queued item as its client message text, the microphone
// pointed at one voice's queue, and which waiting news goes next and how relays of one chat merge.
#pragma once

#include "voice/live/GeminiSession.h"
#include "voice/live/VoiceOutbound.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumo::voice::live {

// The compact JSON text of an item: {"realtimeInput":{"activityStart":{}}}, {"realtimeInput":
// {"audio":{"data":<base64>,"mimeType":"audio/pcm;rate=16000"}}}, {"realtimeInput":{"activityEnd":
// {}}}, {"realtimeInput":{"text":<text>}}; a ready client message goes as it is.
std::string realtime_input_message(const VoiceOutbound& message);
// The same into `out` (replacing what it held), so a writer reuses one buffer.
void write_realtime_input_message(const VoiceOutbound& message, std::string& out);

// Points the microphone at the voice whose key is `key` (compared byte for byte): it becomes the
// holder, and a handle on its current outbound queue (none while it has no connection) the
// microphone's writer. False, with nothing changed, when no open voice has that key.
bool route_mic_to_voice(MicRoute& route, LockedCell<std::vector<VoiceEntry>>& voices, std::string_view key);

// The least time between two relays of one kind to one chat's voice.
std::uint64_t relay_repeat_gap(RelayKind kind);

enum class RelayChoice : std::uint8_t { None, Waiting, Due };

// Which waiting relay goes next: none for an empty list; waiting (index 0) while `hold` is set;
// else the first relay that is ready at `now_ms`, whose key `allowed` holds (when given), and
// whose kind was last relayed to its key at least relay_repeat_gap ago (or never); waiting, with
// the list's length as index, when none qualifies. Changes nothing.
std::pair<RelayChoice, std::size_t> next_due_relay(
    std::span<const PendingRelay> relays, std::uint64_t now_ms, bool hold,
    const std::map<std::pair<std::string, RelayKind>, std::uint64_t>& last_relayed,
    const std::optional<std::vector<std::string>>& allowed);

// The first relay with its text replaced by every relay's trimmed text, one a line. `relays` is
// not empty.
PendingRelay merge_relays(std::vector<PendingRelay> relays);

}  // namespace lumo::voice::live
