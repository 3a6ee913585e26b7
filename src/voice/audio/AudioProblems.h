// The microphone's and the speaker's problems as the user reads them: one sentence each, shown
// once per distinct problem while the voice keeps retrying quietly.
#pragma once

#include "base/Error.h"

#include <cstdint>
#include <string_view>

namespace lumo::voice::audio {

enum class MicProblem : std::uint8_t { NoMicrophone = 0, MicBlocked = 1, MicBusy = 2, MicFailed = 3 };
enum class VoiceProblem : std::uint8_t { NoSpeaker = 0, MicBlocked = 1, SpeakerBusy = 2, SpeakerFailed = 3 };

std::string_view mic_problem_text(MicProblem problem);
std::string_view voice_problem_text(VoiceProblem problem);

// The audio device layer's error kinds, as the problems are chosen from them: a device held by
// another program is busy, one that isn't there is missing, refused access blocks the microphone.
MicProblem mic_problem_from_error(base::ErrorKind kind);
VoiceProblem voice_problem_from_error(base::ErrorKind kind);

}  // namespace lumo::voice::audio
