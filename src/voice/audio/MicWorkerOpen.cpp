#include "voice/audio/MicWorkerOpen.h"

#include "voice/audio/TalkSlot.h"
#include "voice/audio/CancellerStore.h"
#include "voice/audio/EchoReference.h"

namespace lumo::voice::audio {

namespace {

// The store keys cancellers by this byte beside the two endpoints; every open of the plain stream
// (the only one that runs the in-process canceller) uses the same.
constexpr std::uint8_t kCancellerPairing = 0;

}  // namespace

MicWorker mic_worker_for_open(const MicWorkerLinks& links, MicWorkerRequest& request) {
  MicWorkerLinks own = links;
  own.gate = std::static_pointer_cast<SharedGate>(request.gate);
  if (!own.gate) own.gate = std::make_shared<SharedGate>(GateState{});
  own.progress = request.progress ? request.progress : std::make_shared<MicWorkerProgress>();
  own.stream_lost = request.stream_lost;
  const double rate = request.capture_rate > 0 ? double(request.capture_rate) : 16000.0;
  MicWorker worker(std::move(own), new_resampler(rate, 16000.0));
  worker.system_canceller = request.system_aec;
  worker.mic_name = request.mic_name;
  worker.capture_id = request.mic_name;
  worker.paired_speaker_id = request.speaker_id;
  worker.pairing = kCancellerPairing;
  worker.speaker_stamp_seen = links.speaker.speaker_generation.load();
  if (request.canceller && request.canceller->canceller)
    worker.canceller.emplace(std::move(*std::static_pointer_cast<EchoCanceller>(request.canceller->canceller)));
  return worker;
}

void use_mic_worker(MicNeighbours& neighbours, MicWorkerLinks links, std::function<GateState()> new_gate) {
  neighbours.new_gate_state = [new_gate = std::move(new_gate)]() -> std::shared_ptr<void> {
    return std::make_shared<SharedGate>(new_gate ? new_gate() : GateState{});
  };
  neighbours.reset_speech_gate = [](const std::shared_ptr<void>& erased) {
    if (!erased) return;
    SharedGate& gate = *static_cast<SharedGate*>(erased.get());
    std::lock_guard guard(gate.lock);
    reset_speech_gate(gate.state);
  };
  CancellerStore& store = links.cancellers;
  neighbours.take_echo_canceller = [&store](const std::string& mic,
                                            const std::string& speaker) -> std::optional<CancellerChoice> {
    std::optional<EchoCanceller> canceller = take_echo_canceller(store, mic, speaker, kCancellerPairing);
    if (!canceller) return std::nullopt;
    CancellerChoice choice;
    choice.kept = canceller->reused;
    choice.transparent = canceller->transparent;
    choice.clock_drift = canceller->clock_drift;
    choice.canceller = std::make_shared<EchoCanceller>(std::move(*canceller));
    return choice;
  };
  neighbours.set_canceller_warm_up = [](const CancellerChoice& choice, std::size_t warm_up) {
    if (choice.canceller) static_cast<EchoCanceller*>(choice.canceller.get())->warm_up = warm_up;
  };
  if (!links.raise_priority) links.raise_priority = neighbours.raise_priority;
  if (!links.test_counters) links.test_counters = std::make_shared<WorkerTestCounters>();
  neighbours.take_voice_test_counters = [counters = links.test_counters] {
    return VoiceTestCounters{counters->fate.exchange(0), counters->blocks.exchange(0), counters->gate_events.exchange(0)};
  };
  neighbours.start_mic_worker = [links = std::move(links)](MicWorkerRequest request) {
    MicWorkerStart started = start_mic_worker(mic_worker_for_open(links, request));
    return StartedMicWorker{std::move(started.thread), std::move(started.sender)};
  };
}

}  // namespace lumo::voice::audio
