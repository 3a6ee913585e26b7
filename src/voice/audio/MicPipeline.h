// The microphone pipeline: the one long-lived thread that owns the microphone while the voice runs.
// It decides when the capture is open, paused or closed, reopens it after losses and device
// changes with back-off, tells the user once why it can't open, and keeps the voice's user turn
// consistent when the microphone is muted, lost or handed over. Audio never passes through it.
#pragma once

#include "base/Clock.h"
#include "base/Log.h"
#include "platform/AudioDevices.h"
#include "voice/audio/MicState.h"
#include "voice/audio/MicOpen.h"
#include "voice/audio/MicWake.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace lumo::platform {
class Analytics;
}

namespace lumo::voice::audio {

// What the pipeline reads and clears of the voice run around it, on the pipeline's thread.
class MicRunSide {
 public:
  virtual ~MicRunSide() = default;
  // The audio settings counter: raised when the devices change and when an audio setting is saved.
  virtual std::uint64_t settings_counter() = 0;
  // Whether reply audio waits for the speaker, and its clearing.
  virtual bool reply_queue_empty() = 0;
  virtual void clear_reply_queue() = 0;
};

// A run whose settings never change and that has no reply audio.
class NoMicRunSide final : public MicRunSide {
 public:
  std::uint64_t settings_counter() override { return 0; }
  bool reply_queue_empty() override { return true; }
  void clear_reply_queue() override {}
};

// The pipeline's inputs, handed over by the voice run that starts it.
struct MicPipelineContext {
  base::Clock& clock;
  base::Logger& log;
  platform::AudioSystem& audio;
  platform::Analytics& analytics;
  MicWake& wake;
  MicNeighbours& neighbours;
  DirectDecisions& decisions;
  VoiceActivity& voice;
  MicPipelineShared& shared;
  // The microphone the user chose (none: the system default), fixed for the thread's life.
  std::optional<std::string> input_device_name;
  std::atomic<bool>& stop;
  const std::atomic<bool>& muted;
  std::atomic<std::uint32_t>& level;
  const std::atomic<std::uint8_t>& echo_on;
  const std::atomic<std::uint8_t>& pause_wait;
  const std::atomic<bool>& silent_mode;
  // Cleared whenever the capture closes and at exit (the floor control reads it).
  std::atomic<bool>& flag_a;
  TurnFlags turn;
  const std::atomic<std::uint64_t>& speaker_audible_ms;
  const EchoCount& echo;
  std::atomic<std::uint32_t>& echo_readers;
  const TalkEpoch& epochs;
  CaptureFigures& figures;
  DeviceNames& device_names;
  MicRunSide& run;
  bool voice_test_log = false;
};

// Waits between open attempts by the number of attempts in a row that failed or lost their stream
// early.
inline constexpr std::array<std::uint64_t, 5> kMicBackoffMs = {1000, 2000, 5000, 10000, 30000};

// The pipeline's state and its passes. The thread body runs passes and naps between them; tests
// run passes one at a time on a fake clock.
class MicPipeline {
 public:
  explicit MicPipeline(MicPipelineContext& context);
  ~MicPipeline();
  MicPipeline(const MicPipeline&) = delete;
  MicPipeline& operator=(const MicPipeline&) = delete;

  // One pass of the loop; none once the stop flag was seen (everything is released then), else how
  // long to nap before the next pass.
  std::optional<std::uint64_t> run_pass();

  // The open capture is the direct one (its resume line names it).
  bool capture_direct() const;

 private:
  struct Watch {
    bool on = false;
    std::uint64_t start_ms = 0;
  };

  std::uint64_t now_ms() const { return m_context.clock.now_unix_ms(); }
  bool block_since(std::uint64_t start_ms) const;
  void release_all();
  void close_capture();
  void end_activity();
  void end_or_keep_activity();
  void open(bool muted_at_start, std::uint64_t& nap);
  void pause();
  void resume();
  void log_voice_test_close();
  std::uint64_t end_of_pass();

  MicPipelineContext& m_context;
  DirectFallback m_fallback;
  MicStatusHolder m_status;
  std::vector<std::thread> m_late_direct_opens;
  MicOpenContext m_open;
  MicWorkerSlot m_worker;
  std::optional<OpenedMic> m_mic;
  bool m_paused = false;
  std::uint8_t m_echo_at_open = 0;
  std::uint32_t m_attempts = 0;
  std::uint64_t m_retry_at = 0;
  std::uint64_t m_last_open = 0;
  std::uint64_t m_paused_at = 0;
  Watch m_first_audio;
  std::uint64_t m_first_audio_timeout = 150;
  Watch m_mid_turn;
  bool m_error_held = false;
  std::uint64_t m_seen_counter = 0;
  std::uint64_t m_seen_counter_speaker = 0;
  std::uint64_t m_seen_speaker_generation = 0;
  std::uint64_t m_generation = 0;
  bool m_stopped = false;
};

// The thread body: passes and naps until the stop flag is set.
void mic_pipeline_thread(MicPipelineContext& context);

// Delivers every finished talk-key activity that waits, then closes a turn still open at the voice
// with the reason "release".
void flush_activity_events(VoiceActivity& voice, TurnFlags& flags, std::uint8_t patience);

}  // namespace lumo::voice::audio
