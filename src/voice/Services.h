// What the voice group offers the groups above it once the application runs: the audio devices'
// side (the sound server, where a machine without one has no devices, the per-device voice
// settings, the microphone's level meter, mute state and status cells, the audio change counter),
// and the live voice session.
// Everything is a reference: the application makes one of each.
#pragma once

namespace lumo::voice {

class TalkKey;
class VoiceDevices;
namespace live {
class LiveVoiceSession;
}

struct Services {
  VoiceDevices& devices;
  // The live voice; none where the program is built without it (tests of other commands).
  live::LiveVoiceSession* live = nullptr;
  // The talk key; none where the program is built without it (tests of other commands).
  TalkKey* talk_key = nullptr;
};

}  // namespace lumo::voice
