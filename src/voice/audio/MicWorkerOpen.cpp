/*
 * Turns one open's request and the voice run's shared links into a running microphone worker. The
 * links serve as a template: each worker gets a copy whose references still reach the same speaker
 * state, route and stores, with the gate, progress record and stream-lost flag of its own open. An
 * echo canceller goes from the store into a CancellerChoice, where its warm-up can still be set,
 * and from there by move into the worker.
 */
#include "voice/audio/MicWorkerOpen.h"

#include "voice/audio/TalkSlot.h"
#include "voice/audio/CancellerStore.h"
#include "voice/audio/EchoReference.h"
#include "voice/audio/EchoPath.h"
#include "voice/audio/SileroModel.h"
#include "voice/audio/SpeechGate.h"

namespace lumo::voice::audio {

namespace {

// The store keys cancellers by this byte beside the two endpoints; every open of the plain stream
// (the only one that runs the in-process canceller) uses the same.
constexpr std::uint8_t kCancellerPairing = 0;

}  // namespace

MicWorker mic_worker_for_open(const MicWorkerLinks& links, MicWorkerRequest& request) {
  MicWorkerLinks own = links;
  own.gate = request.gate ? request.gate : std::make_shared<SharedGate>(GateState{});
  own.progress = request.progress ? request.progress : std::make_shared<MicWorkerProgress>();
  own.stream_lost = request.stream_lost;
  // With no rate given, the input counts as 16 kHz already: the resampler then has one phase and a
  // step of 1, one output per input sample.
  const double rate = request.capture_rate > 0 ? double(request.capture_rate) : 16000.0;
  MicWorker worker(std::move(own), new_resampler(rate, 16000.0));
  worker.system_canceller = request.system_aec;
  worker.mic_name = request.mic_name;
  worker.capture_id = request.mic_name;
  worker.paired_speaker_id = request.speaker_id;
  worker.pairing = kCancellerPairing;
  // Taking the present generation as seen means that only a later speaker change differs from it.
  worker.speaker_stamp_seen = links.speaker.speaker_generation.load();
  // The move empties the object behind the shared pointer, so every holder of that choice is left
  // with a moved-from canceller; the warm-up must be set before this.
  if (request.canceller && request.canceller->canceller) worker.canceller.emplace(std::move(*request.canceller->canceller));
  return worker;
}

LinkedMicWorkers::LinkedMicWorkers(MicWorkerLinks links, SileroModel* model) : m_links(std::move(links)), m_model(model) {
  // Made once here, so all workers count into the same object and take_voice_test_counters can
  // dereference it unchecked.
  if (!m_links.test_counters) m_links.test_counters = std::make_shared<WorkerTestCounters>();
}

std::shared_ptr<SharedGate> LinkedMicWorkers::new_gate_state() {
  return std::make_shared<SharedGate>(m_model ? choose_speech_detector(*m_model) : GateState{});
}

void LinkedMicWorkers::reset_speech_gate(SharedGate& gate) {
  std::lock_guard guard(gate.lock);
  audio::reset_speech_gate(gate.state);
}

std::optional<CancellerChoice> LinkedMicWorkers::take_echo_canceller(const std::string& mic, const std::string& speaker) {
  std::optional<EchoCanceller> canceller = audio::take_echo_canceller(m_links.cancellers, mic, speaker, kCancellerPairing);
  if (!canceller) return std::nullopt;
  CancellerChoice choice;
  // The flags are copied out before the canceller is moved below.
  choice.kept = canceller->reused;
  choice.transparent = canceller->transparent;
  choice.clock_drift = canceller->clock_drift;
  choice.canceller = std::make_shared<EchoCanceller>(std::move(*canceller));
  return choice;
}

void LinkedMicWorkers::set_canceller_warm_up(const CancellerChoice& choice, std::size_t warm_up) {
  if (choice.canceller) choice.canceller->warm_up = warm_up;
}

void LinkedMicWorkers::reset_echo_path(EchoPathKind mode, const std::string& mic, const std::string& speaker,
                                       bool transparent, bool clock_drift) {
  audio::reset_echo_path(m_links.echo_path, mode, mic, speaker, transparent, clock_drift, m_links.diag,
                         m_links.label_endpoints);
}

StartedMicWorker LinkedMicWorkers::start_mic_worker(MicWorkerRequest request) {
  MicWorkerStart started = voice::start_mic_worker(mic_worker_for_open(m_links, request));
  return StartedMicWorker{std::move(started.thread), std::move(started.sender)};
}

VoiceTestCounters LinkedMicWorkers::take_voice_test_counters() {
  WorkerTestCounters& counters = *m_links.test_counters;
  // Each exchange reads and zeroes in one step, so no count is lost or taken twice, though the
  // three are not one common snapshot.
  return VoiceTestCounters{counters.fate.exchange(0), counters.blocks.exchange(0), counters.gate_events.exchange(0)};
}

}  // namespace lumo::voice::audio
