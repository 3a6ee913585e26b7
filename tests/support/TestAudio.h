// Interleaved float samples of a sound file or a recording, as the audio tests compare them: the
// device layer's own WAV samples, so a test hands what sox read straight to FakeAudio and back.
#pragma once

#include "platform/FakeAudio.h"

namespace lumo::testing {

using TestAudio = platform::WavAudio;

}  // namespace lumo::testing
