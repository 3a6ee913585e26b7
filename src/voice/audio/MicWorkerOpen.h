// What the microphone's open asks of the speech gate's side: a gate state for the open, its
// reset, the in-process canceller for a pair of devices, and a worker started on the open's
// queue. The voice run fills the open's seams with these when it starts the microphone.
#pragma once

#include "voice/audio/MicOpen.h"
#include "voice/audio/MicWorker.h"

#include <functional>
#include <memory>

namespace lumo::voice::audio {

// Fills the gate, canceller and worker members of `neighbours`. `links` is every open's template:
// the open's own gate, progress record and stream-lost flag replace those members. `new_gate`
// makes a new gate's state with its detector (choose_speech_detector; none: the energy gate).
void use_mic_worker(MicNeighbours& neighbours, MicWorkerLinks links, std::function<GateState()> new_gate);

// The worker for one open of the microphone, as the open asks for it.
MicWorker mic_worker_for_open(const MicWorkerLinks& links, MicWorkerRequest& request);

}  // namespace lumo::voice::audio
