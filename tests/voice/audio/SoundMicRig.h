// The voice's audio side on a real sound server, wired as the voice run wires it: the pipeline on
// the device layer, the worker, gate, talk-key slot and the microphone's route to a queue the test
// reads. Shared by the end-to-end test and the capture-to-gate benchmark.
// Not MicRig: that one stops at the pipeline with a thread-less worker on a fake clock; this one
// starts the real worker and gate, which only a real-time clock drives.
#pragma once

#include "CaptureLogger.h"
#include "PlainMicNeighbours.h"
#include "base/Clock.h"
#include "platform/AudioDevices.h"
#include "platform/Analytics.h"
#include "platform/DataFolder.h"
#include "voice/audio/TalkSlot.h"
#include "voice/logs/VoiceDiagnostics.h"
#include "voice/audio/CancellerStore.h"
#include "voice/audio/EchoPath.h"
#include "voice/audio/EchoReference.h"
#include "voice/audio/GateRecords.h"
#include "voice/audio/MicPipeline.h"
#include "voice/audio/MicWorkerOpen.h"
#include "voice/audio/ReplyAudio.h"
#include "voice/audio/SileroModel.h"
#include "voice/audio/SpeakerStats.h"
#include "voice/live/LiveMicActivity.h"
#include "voice/audio/MicRoute.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace lumo::voice::audio::testkit {

class SoundRecords final : public GateRecordSink {
 public:
  void voice_diag_event(std::string_view, nlohmann::ordered_json) override {}
  void report_gate_close(TurnStats, std::string_view reason, std::uint8_t) override {
    std::lock_guard guard(mutex);
    closes.emplace_back(reason);
  }
  std::mutex mutex;
  std::vector<std::string> closes;
};

struct ReferenceCount final : EchoCount {
  explicit ReferenceCount(const EchoReference& reference) : m_reference(reference) {}
  std::uint64_t appended() const override { return m_reference.appended.load(); }
  const EchoReference& m_reference;
};

// The voice's audio side on the sound server, from the capture to the route.
struct SoundMic {
  base::Clock& clock = base::Clock::system();
  lumo::testing::CaptureLogger log;
  std::shared_ptr<platform::AudioSystem> audio;
  platform::NoAnalytics analytics;
  MicWake wake;
  DirectDecisions decisions;
  MicPipelineShared shared;
  std::atomic<bool> stop{false}, muted{false}, silent{false}, flag_a{false}, hold{false}, talk_key_held{false};
  std::atomic<bool> voice_level{false};
  std::atomic<std::uint32_t> level{0}, echo_readers{0};
  std::atomic<std::uint8_t> echo_on{0}, pause_wait{1}, activity{0}, sensitivity{1};
  std::atomic<std::uint64_t> talk_release_ms{0}, speaker_audible_ms{0};
  EchoReference echo;
  ReferenceCount echo_count{echo};
  SpeakerEchoState speaker;
  TalkEpoch epochs;
  CaptureFigures figures;
  DeviceNames device_names;
  NoMicRunSide run;
  live::VoiceActivityFlags flags;
  SoundRecords records;
  live::MicRoute route{flags, [this](TurnStats stats, std::string_view reason, std::uint8_t patience) {
                         records.report_gate_close(std::move(stats), reason, patience);
                       }};
  ReplyAudio reply;
  TalkSlot slot{clock, epochs, flags, talk_key_held, wake};
  PlaybackStats playback;
  EchoPathState echo_path;
  platform::DataFolder data{std::nullopt, clock, log};
  VoiceDiagnostics diag{data};
  std::optional<CancellerStore> cancellers;
  std::shared_ptr<GateStatsSlot> stats = std::make_shared<GateStatsSlot>();
  live::LiveMicActivity voice{slot, route, epochs, hold, reply, stats, records, pause_wait};
  std::optional<lumo::testing::PlainMicSides> sides;
  std::optional<LinkedMicWorkers> workers;
  std::optional<MicNeighbours> neighbours;
  std::optional<std::string> input_device;
  live::OutboundSender queue = std::make_shared<live::OutboundQueue>();

  // The program's voice activity model; each gate gets its detector, or the energy gate when the
  // model can't run here.
  std::unique_ptr<SileroModel> model = SileroModel::for_program(log);

  void wire(std::shared_ptr<platform::AudioSystem> system) {
    audio = std::move(system);
    cancellers.emplace(clock, *audio, log);
    sides.emplace(*audio, log);
    workers.emplace(MicWorkerLinks{.clock = clock,
                                   .log = log,
                                   .gate = nullptr,
                                   .echo_reference = echo,
                                   .speaker = speaker,
                                   .route = route,
                                   .hold = hold,
                                   .reply_audio = reply,
                                   .muted = muted,
                                   .sensitivity = sensitivity,
                                   .patience = pause_wait,
                                   .voice_level = voice_level,
                                   .talk_slot = slot,
                                   .talk_epoch = epochs,
                                   .playback = playback,
                                   .echo_path = echo_path,
                                   .records = records,
                                   .cancellers = *cancellers,
                                   .diag = diag,
                                   .label_endpoints = {},
                                   .progress = nullptr,
                                   .stream_lost = nullptr,
                                   .wake = wake,
                                   .side = *sides,
                                   .test_counters = {}},
                    model.get());
    neighbours.emplace(*sides, *sides, *workers, *sides);
    route.set_writer("chat-1", queue);
  }
  MicPipelineContext context() {
    return MicPipelineContext{clock, log, *audio, analytics, wake, *neighbours, decisions, voice, shared,
                              input_device, stop, muted, level, echo_on, pause_wait, silent, flag_a,
                              TurnFlags{hold, activity, talk_key_held, talk_release_ms}, speaker_audible_ms,
                              echo_count, echo_readers, epochs, figures, device_names, run, false};
  }
};

// "S" for a start, "a" for audio, "E" for an end.
inline char outbound_kind(const live::VoiceOutbound& message) {
  return message.kind == live::VoiceOutbound::Kind::ActivityStart ? 'S'
         : message.kind == live::VoiceOutbound::Kind::ActivityEnd ? 'E'
                                                                   : 'a';
}

}  // namespace lumo::voice::audio::testkit
