// The microphone's workers as the open asks for them: a gate state for each open with its speech
// detector, its reset, the in-process canceller for a pair of devices, the echo path's reset and a
// worker started on the open's queue. The voice run makes one when it starts the microphone.
#pragma once

#include "voice/audio/MicOpen.h"
#include "voice/audio/MicWorker.h"

#include <memory>

namespace lumo::voice::audio {

class SileroModel;

class LinkedMicWorkers : public MicWorkers {
 public:
  // `links` is every open's template: the open's own gate, progress record and stream-lost flag
  // replace those members. Each gate gets `model`'s detector; none: the energy gate.
  LinkedMicWorkers(MicWorkerLinks links, SileroModel* model);

  std::shared_ptr<SharedGate> new_gate_state() override;
  void reset_speech_gate(SharedGate& gate) override;
  std::optional<CancellerChoice> take_echo_canceller(const std::string& mic, const std::string& speaker) override;
  void set_canceller_warm_up(const CancellerChoice& choice, std::size_t warm_up) override;
  void reset_echo_path(EchoPathKind mode, const std::string& mic, const std::string& speaker, bool transparent,
                       bool clock_drift) override;
  StartedMicWorker start_mic_worker(MicWorkerRequest request) override;
  VoiceTestCounters take_voice_test_counters() override;

 private:
  MicWorkerLinks m_links;
  SileroModel* m_model;
};

// The worker for one open of the microphone, as the open asks for it.
MicWorker mic_worker_for_open(const MicWorkerLinks& links, MicWorkerRequest& request);

}  // namespace lumo::voice::audio
