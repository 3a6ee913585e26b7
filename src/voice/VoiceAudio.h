// The voice's audio as the application owns it: the parts the microphone and the speaker share for
// the program's life (the echo reference, the reply audio, the canceller store, the talk-key slot,
// the microphone's route, the hold flag, the talk epoch), the microphone's neighbours made of the
// real pieces, and the start and stop of the microphone pipeline and the speaker threads.
#pragma once

#include "base/Clock.h"
#include "base/Log.h"
#include "platform/AudioDevices.h"
#include "platform/Analytics.h"
#include "voice/AudioDiagnostics.h"
#include "voice/audio/MicState.h"
#include "voice/audio/TalkSlot.h"
#include "voice/audio/CancellerStore.h"
#include "voice/audio/CaptureStream.h"
#include "voice/audio/DirectCapture.h"
#include "voice/audio/EchoPath.h"
#include "voice/audio/EchoReference.h"
#include "voice/audio/MicBlock.h"
#include "voice/audio/MicOpen.h"
#include "voice/audio/MicPipeline.h"
#include "voice/audio/MicWorkerOpen.h"
#include "voice/audio/MicWake.h"
#include "voice/audio/ReplyAudio.h"
#include "voice/audio/SpeakerStats.h"
#include "voice/audio/SpeakerThread.h"
#include "voice/audio/SpeechGate.h"
#include "voice/live/LiveMicActivity.h"
#include "voice/audio/MicRoute.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace lumo::platform {
class DataFolder;
}
namespace lumo::store {
class EventSink;
}

namespace lumo::voice {

class VoiceDevices;
class VoiceDiagnostics;

namespace audio {
class AudioReports;
class AudioRecordSink;
class SileroModel;
}  // namespace audio

// How one voice run starts its audio.
struct VoiceAudioStart {
  // The microphone the user chose; none: the system default.
  std::optional<std::string> input_device;
  // The speech the microphone hears goes to this voice's queue (none: nobody hears it yet).
  std::optional<std::string> voice_key;
  std::optional<live::OutboundSender> writer;
  bool voice_test_log = false;
};

// The voice's audio is also the microphone's devices', speaker's and reports' side, its worker's,
// and the run around its pipeline.
class VoiceAudio final : private audio::MicDevices,
                         private audio::MicSpeakerSide,
                         private audio::MicReports,
                         private audio::MicWorkerSide,
                         private audio::MicRunSide {
 public:
  struct Parts {
    VoiceDevices& devices;
    VoiceDiagnostics& diag;
    // The program's voice activity model; none: every gate is the energy gate.
    audio::SileroModel* model;
    audio::AudioReports& reports;
    audio::AudioRecordSink& records;
    store::EventSink& events;
    platform::Analytics& analytics;
    const platform::DataFolder& data;
    base::Clock& clock;
    base::Logger& log;
  };

  explicit VoiceAudio(Parts parts);
  // Stops a run still going.
  ~VoiceAudio();
  VoiceAudio(const VoiceAudio&) = delete;
  VoiceAudio& operator=(const VoiceAudio&) = delete;

  // Starts the microphone pipeline and the speaker threads; false when a run is already going.
  bool start(VoiceAudioStart options);
  // Ends every thread the run started (pipeline, microphone worker, capture, speaker) and joins
  // them all, also when the sound server has gone or one takes longer than `limit` (which is then
  // logged). True when all ended within `limit`.
  bool stop(std::chrono::milliseconds limit = std::chrono::milliseconds(3000));
  bool running() const;

  // What reading the live model's reply audio touches of the speaker: its playback counters, and
  // whether the speaker cannot be opened (the replies are then not queued).
  audio::PlaybackStats& playback_stats() { return m_playback; }
  const std::atomic<bool>& speaker_failed() const { return m_speaker_status.speaker_down; }

  // What the live session and the talk key share with the audio side.
  audio::ReplyAudio& reply_audio() { return m_reply; }
  live::MicRoute& route() { return m_route; }
  TalkSlot& talk_slot() { return m_slot; }
  std::atomic<bool>& hold() { return m_hold; }
  // Set while the voice's spoken replies are off: the speaker plays silence.
  std::atomic<bool>& silent() { return m_silent; }
  // The "voice_level" setting as the speech gate reads it.
  std::atomic<bool>& voice_level() { return m_voice_level; }
  audio::TalkEpoch& talk_epoch() { return m_epochs; }
  // When the last talk-key turn ended (Unix ms; 0: never): the talk key writes it, the turn's end reads it.
  std::atomic<std::uint64_t>& talk_release_ms() { return m_talk_release_ms; }
  // Wakes the microphone pipeline so that it looks at its flags at once.
  void wake_mic() { audio::wake_mic_thread(m_wake); }

 private:
  struct ReferenceCount final : audio::EchoCount {
    explicit ReferenceCount(const audio::EchoReference& reference) : m_reference(reference) {}
    std::uint64_t appended() const override { return m_reference.appended.load(); }
    const audio::EchoReference& m_reference;
  };
  struct Run;

  // The microphone's devices.
  std::optional<platform::AudioDevice> find_input_device(const std::optional<std::string>& name) override;
  std::optional<std::string> chosen_input_device(const std::optional<std::string>& name) override;
  std::uint64_t first_audio_timeout_ms(const platform::AudioDevice& device) override;
  std::uint8_t microphone_privacy_allowed() override;
  // Also the microphone worker's.
  bool raise_priority() override;
  // The speaker the microphone's canceller follows.
  std::string current_speaker_name() override;
  std::string current_speaker_id() override;
  std::uint64_t speaker_generation() override;
  std::uint32_t speaker_lag_ms() override;
  void trim_echo_reference(std::size_t keep) override;
  std::string preroll_status_line() override;
  // The microphone's reports.
  void voice_diag_push(std::function<void()> job) override;
  void write_diag_record(std::string_view name, const nlohmann::ordered_json& properties) override;
  void check_volume_change(const std::shared_ptr<audio::MicStatus>& status) override;
  void report_mic_open(std::string_view code) override;
  void mic_opened() override;
  void emit_voice_error(std::string_view sentence) override;
  // The microphone worker's barge-ins.
  void report_barge_in(const audio::BargeDiag& diag, bool audible_ever, std::int64_t since_speaker_ms,
                       bool system_canceller, std::uint8_t sensitivity, bool transparent, bool clock_drift) override;
  // The run around the pipeline: the audio settings and the reply audio.
  std::uint64_t settings_counter() override;
  bool reply_queue_empty() override;
  void clear_reply_queue() override;

  audio::MicWorkerLinks mic_worker_links();
  audio::EchoEndpointLabeller endpoint_labeller();
  void refresh_settings();

  // Shut by the destructor: the jobs this object queues on the diagnostics worker, which outlives
  // it, run only while it is open, under its lock.
  struct DiagDoor {
    std::mutex lock;
    bool open = true;
  };
  std::shared_ptr<DiagDoor> m_diag_door = std::make_shared<DiagDoor>();
  Parts m_parts;
  MicStatusCells& m_cells;
  platform::AudioSystem& m_audio;
  // The echo state's settings in the audio threads' form.
  std::atomic<std::uint8_t> m_echo_on{1}, m_pause_wait{1}, m_sensitivity{1};
  std::atomic<bool> m_voice_level{true};
  std::atomic<bool> m_silent{false};
  std::atomic<bool> m_flag_a{false};
  std::atomic<bool> m_hold{false};
  std::atomic<std::uint64_t> m_talk_release_ms{0};
  audio::EchoReference m_echo_reference;
  ReferenceCount m_echo_count{m_echo_reference};
  audio::SpeakerEchoState m_speaker_echo;
  audio::SpeakerAudibleTime m_audible_ms{0};
  audio::ReplyAudio m_reply;
  audio::EchoPathState m_echo_path;
  audio::PlaybackStats m_playback;
  audio::SpeakerStatus m_speaker_status;
  audio::CancellerStore m_cancellers;
  // The devices' own: the mute raises the epoch and wakes the pipeline too.
  audio::TalkEpoch& m_epochs;
  audio::MicWake& m_wake;
  audio::DirectDecisions m_decisions;
  audio::CaptureFigures m_figures;
  audio::DeviceNames m_device_names;
  MicVolumes m_volumes;
  TalkSlot m_slot;
  live::MicRoute m_route;
  std::shared_ptr<audio::GateStatsSlot> m_stats = std::make_shared<audio::GateStatsSlot>();
  live::LiveMicActivity m_activity;
  audio::LinkedMicWorkers m_mic_workers;
  audio::MicNeighbours m_neighbours{*this, *this, m_mic_workers, *this};
  audio::SpeakerThreadContext m_speaker_context;
  mutable std::mutex m_run_lock;
  std::unique_ptr<Run> m_run;
};

}  // namespace lumo::voice
