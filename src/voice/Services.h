// What the voice group offers the groups above it once the application runs: the audio devices'
// side (the sound server, where a machine without one has no devices, the per-device voice
// settings, the microphone's level meter, mute state and status cells, the audio change counter),
// the live voice session and the talk key.
// Everything is a reference: the application makes one of each.
#pragma once

namespace lumo::voice {

class TalkKey;
class VoiceDevices;
namespace live {
class LiveVoiceSession;
}
namespace routing {
class ProjectVocabulary;
}

struct Services {
  VoiceDevices& devices;
  live::LiveVoiceSession& live;
  TalkKey& talk_key;
  // The project vocabulary, whose code names count when a chat is named by voice.
  routing::ProjectVocabulary& vocabulary;
};

}  // namespace lumo::voice
