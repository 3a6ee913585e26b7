// Which canceller takes the speaker's echo out of the microphone, and the words every diagnostics
// record names it by.
#pragma once

#include <cstdint>
#include <string_view>

namespace lumo::voice::audio {

enum class EchoPathKind : std::uint8_t { Off = 0, InProcess = 1, System = 2 };

// "off", "webrtc" (the in-process canceller: webrtc's audio processing module) or "system_aec":
// a record's "path".
constexpr std::string_view echo_path_word(EchoPathKind path) {
  switch (path) {
    case EchoPathKind::InProcess:
      return "webrtc";
    case EchoPathKind::System:
      return "system_aec";
    case EchoPathKind::Off:
      break;
  }
  return "off";
}

}  // namespace lumo::voice::audio
