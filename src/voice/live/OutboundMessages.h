// What goes out on a voice's socket: each queued item as its client message text.
#pragma once

#include "voice/audio/VoiceOutbound.h"

#include <string>

namespace lumo::voice::live {

// The compact JSON text of an item: {"realtimeInput":{"activityStart":{}}}, {"realtimeInput":
// {"audio":{"data":<base64>,"mimeType":"audio/pcm;rate=16000"}}}, {"realtimeInput":{"activityEnd":
// {}}}, {"realtimeInput":{"text":<text>}}; a ready client message goes as it is.
std::string realtime_input_message(const VoiceOutbound& message);

}  // namespace lumo::voice::live
