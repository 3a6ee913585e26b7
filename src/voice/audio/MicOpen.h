// Opening the microphone: the device, the direct capture first when the system's echo canceller
// can serve and the audio device layer's stream otherwise, the echo canceller's choice, a fresh
// microphone worker and the frame hand-over that feeds it without ever blocking the capture; the
// rule that moves a failing direct capture to the plain stream for 60 s; the "mic_open" record.
#pragma once

#include "base/Clock.h"
#include "base/Log.h"
#include "base/Result.h"
#include "platform/AudioDevices.h"
#include "voice/audio/AudioProblems.h"
#include "voice/audio/CaptureStream.h"
#include "voice/audio/DirectCapture.h"
#include "voice/audio/EchoPathKind.h"
#include "voice/audio/ThreadPriority.h"

#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace lumo::voice::audio {

class EchoCanceller;
struct SharedGate;

// The pipeline's memory of a direct capture that failed for one device: while now is before
// `until` the device opens through the plain stream.
struct DirectFallback {
  std::string device_name;
  std::uint64_t until_ms = 0;
  std::uint32_t failures = 0;
  bool fell_back = false;
};

// Stores the name and forgets the rest when it names another device (ASCII case ignored).
void set_device_name_if_changed(DirectFallback& state, std::string_view device_name);

// The names of the open microphone and the speaker the system canceller follows, for the speaker
// side and the diagnostics; written at each open and when the canceller follows a new speaker.
struct DeviceNames {
  std::mutex mutex;
  std::string mic;
  std::string speaker;
  bool system_aec = false;
};

// The volume check's status: the open devices' names and the volumes seen at the last check.
struct MicStatus {
  std::mutex mutex;
  std::string mic_name;
  std::string speaker_name;
  std::optional<float> mic_volume;
  std::optional<float> speaker_volume;
};

struct MicStatusHolder {
  std::shared_ptr<MicStatus> status;
  std::uint64_t last_check_ms = 0;
};

// The echo reference's reader count stays raised while an open with an in-process canceller holds
// this mark and is not paused.
class ReaderMark {
 public:
  explicit ReaderMark(std::atomic<std::uint32_t>& readers);
  ~ReaderMark();
  ReaderMark(const ReaderMark&) = delete;
  ReaderMark& operator=(const ReaderMark&) = delete;
  // Pausing lowers the count once; resuming raises it again.
  void set_paused(bool paused);
  bool paused() const { return m_paused.load(); }

 private:
  std::atomic<std::uint32_t>& m_readers;
  std::atomic<bool> m_paused{false};
};

// The in-process echo canceller the open took, as far as the open reports it; `canceller` is the
// canceller store's own object, handed on to the worker.
struct CancellerChoice {
  std::shared_ptr<EchoCanceller> canceller;
  bool kept = false;
  bool transparent = true;  // its transparent mode is on (not disabled by configuration)
  bool clock_drift = false;
};

// Everything a new microphone worker is started with, beside the voice's shared objects.
struct MicWorkerRequest {
  std::shared_ptr<SharedGate> gate;
  std::optional<CancellerChoice> canceller;
  std::uint32_t capture_rate = 0;  // the resampler's input rate
  std::string mic_name;
  std::string speaker_id;
  std::uint8_t capture_kind = 2;  // 0 system canceller, 1 other direct capture, 2 the plain stream
  bool system_aec = false;
  std::shared_ptr<MicWorkerProgress> progress;
  std::shared_ptr<std::atomic<bool>> stream_lost;
};

// A started worker: its thread (none when it could not start) and the queue it reads.
struct StartedMicWorker {
  std::optional<std::thread> thread;
  std::shared_ptr<MicBlockQueue> queue;
};

// The worker of an open: its thread and its progress record, whose gone flag says it has ended.
struct WorkerThread {
  std::thread thread;
  std::shared_ptr<MicWorkerProgress> progress;
};

// The worker's counters for the voice-test log, taken and zeroed: the fate of the last turn's audio
// (0 none, 1 sent, 2 kept, 3 dropped), the blocks since and the gate events since.
struct VoiceTestCounters {
  std::uint8_t fate = 0;
  std::uint64_t blocks = 0;
  std::uint64_t gate_events = 0;
};

// What the open and the pipeline need of their neighbours, by role; the voice run implements the
// devices', the speaker's and the reports' sides, LinkedMicWorkers (MicWorkerOpen.h) the workers'.

// The devices and the system: which microphone, how long its first audio may take, whether the
// system lets the program use it, the capture thread's priority.
class MicDevices : public ThreadPriority {
 public:
  virtual std::optional<platform::AudioDevice> find_input_device(const std::optional<std::string>& name) = 0;
  virtual std::optional<std::string> chosen_input_device(const std::optional<std::string>& name) = 0;
  virtual std::uint64_t first_audio_timeout_ms(const platform::AudioDevice& device) = 0;
  // The microphone privacy consent: 255 when nothing blocks the microphone.
  virtual std::uint8_t microphone_privacy_allowed() = 0;
};

// The speaker the echo canceller follows, and the echo reference it plays into.
class MicSpeakerSide {
 public:
  virtual ~MicSpeakerSide() = default;
  virtual std::string current_speaker_name() = 0;
  virtual std::string current_speaker_id() = 0;
  virtual std::uint64_t speaker_generation() = 0;
  virtual std::uint32_t speaker_lag_ms() = 0;
  // Keeps only the newest `keep` samples of the echo reference.
  virtual void trim_echo_reference(std::size_t keep) = 0;
  virtual std::string preroll_status_line() = 0;
};

// The speech gates, the in-process echo cancellers and the workers that run them.
class MicWorkers {
 public:
  virtual ~MicWorkers() = default;
  virtual std::shared_ptr<SharedGate> new_gate_state() = 0;
  virtual void reset_speech_gate(SharedGate& gate) = 0;
  virtual std::optional<CancellerChoice> take_echo_canceller(const std::string& mic, const std::string& speaker) = 0;
  virtual void set_canceller_warm_up(const CancellerChoice& choice, std::size_t warm_up) = 0;
  virtual void reset_echo_path(EchoPathKind mode, const std::string& mic, const std::string& speaker, bool transparent,
                               bool clock_drift) = 0;
  virtual StartedMicWorker start_mic_worker(MicWorkerRequest request) = 0;
  // The counters for the voice-test log, taken and zeroed.
  virtual VoiceTestCounters take_voice_test_counters() = 0;
};

// What the open and the pipeline tell: the diagnostics records, the open's analytics, the user.
class MicReports {
 public:
  virtual ~MicReports() = default;
  // Runs `job` on the diagnostics worker.
  virtual void voice_diag_push(std::function<void()> job) = 0;
  // Writes one diagnostics record ("mic_open", "volume"); called from the diagnostics worker.
  virtual void write_diag_record(std::string_view name, const nlohmann::ordered_json& properties) = 0;
  virtual void check_volume_change(const std::shared_ptr<MicStatus>& status) = 0;
  virtual void report_mic_open(std::string_view code) = 0;
  // Ends the failure streak that report_mic_open keeps, when the microphone opens.
  virtual void mic_opened() = 0;
  virtual void emit_voice_error(std::string_view sentence) = 0;
};

struct MicNeighbours {
  MicDevices& devices;
  MicSpeakerSide& speaker;
  MicWorkers& workers;
  MicReports& reports;
};

// An open capture, direct or through the layer's stream, as the pipeline drives it.
class MicCapture {
 public:
  enum class Kind : std::uint8_t { Direct, Fallback };
  virtual ~MicCapture() = default;
  virtual Kind kind() const = 0;
  [[nodiscard]] virtual Result<void> start() = 0;
  [[nodiscard]] virtual Result<void> pause() = 0;
  // The direct capture's handle; none for the layer's stream.
  virtual DirectMic* direct() { return nullptr; }
};

struct MicPipelineContext;

// The shared state one open needs: the pipeline's inputs, and the fallback memory and volume
// status the pipeline keeps across its opens.
struct MicOpenContext {
  MicPipelineContext& pipeline;
  DirectFallback& fallback;
  MicStatusHolder& status;
  // The threads of direct opens that didn't answer in time, joined when the pipeline ends.
  std::vector<std::thread>& late_direct_opens;
};

// A successful open: the running capture with what the pipeline keeps of it.
struct OpenedMic {
  std::unique_ptr<MicCapture> capture;
  std::string device_name;
  std::string speaker_name;
  std::uint64_t first_audio_ms = 150;
  std::shared_ptr<std::atomic<bool>> stream_lost;
  std::shared_ptr<ResumeMark> resume;
  std::shared_ptr<std::atomic<std::uint64_t>> last_audio_ms;
  std::shared_ptr<ReaderMark> reader;
  std::shared_ptr<MicWorkerProgress> progress;
  std::shared_ptr<BlockSender> sender;
};

// A failed open: its analytics code and text, and the problem the user is told; or, with
// `retry_fallback`, a direct capture that didn't start, so the same device opens again at once
// through the plain stream.
struct OpenFailure {
  std::string code;
  std::string text;
  MicProblem problem = MicProblem::MicFailed;
  bool retry_fallback = false;
};

// The worker of the previous open and the gate state kept across a reopen; the open replaces the
// first and consumes the second. Workers that were still ending when a new one started wait in
// `ending` to be joined.
struct MicWorkerSlot {
  std::optional<WorkerThread> worker;
  std::vector<WorkerThread> ending;
  std::shared_ptr<MicWorkerProgress> progress;
  std::shared_ptr<SharedGate> kept_gate;
  std::shared_ptr<SharedGate> gate;
};

[[nodiscard]] std::expected<OpenedMic, OpenFailure> open_microphone(MicOpenContext& context, MicWorkerSlot& worker);

// The direct capture when it is wanted and the device may use it now; none means the plain stream.
std::unique_ptr<DirectMic> open_direct_mic(MicOpenContext& context, bool wanted, const platform::AudioDevice& device,
                                           const std::string& speaker_name, std::uint64_t now_ms,
                                           std::shared_ptr<std::atomic<bool>> stream_lost);

// Counts a loss of a direct capture that failed early; the second moves the device to the plain
// stream for 60 s (the first is forgiven).
void note_direct_fallback(MicCapture& capture, const std::optional<std::string>& device_name, DirectFallback& state,
                          std::uint64_t now_ms, base::Logger& log, std::string_view layer_name);

// Hands one block to the worker without waiting; a full queue drops it (the next block carries the
// drop record) and a worker that is gone makes the microphone reopen.
void hand_block_to_worker(FrameSink& sink, std::vector<float> block, std::uint8_t flags, std::uint64_t captured_at_ms);

// Waits up to the time-out for the slot's worker to end and joins it; past the time-out it is kept
// in the slot's `ending` (its queue is closed, so it ends by itself) and the answer is false. Joins
// the late ones that have ended meanwhile.
bool join_with_timeout(MicWorkerSlot& slot, base::Clock& clock, std::uint64_t timeout_ms);
// Joins the slot's worker and every late one: their queues must be closed.
void join_workers(MicWorkerSlot& slot);

void queue_mic_open_record(MicNeighbours& neighbours, base::Clock& clock, std::string name,
                           nlohmann::ordered_json properties);
std::shared_ptr<MicStatus> new_mic_status(MicStatusHolder& holder, base::Clock& clock, std::string mic_name,
                                          std::string speaker_name);
void queue_volume_check(MicStatusHolder& holder, MicNeighbours& neighbours, base::Clock& clock, bool running);

// The open report's log line after "[voice] mic (WASAPI): ".
std::string direct_report_line(const DirectOpenReport& report);
// "mic <name>: <rate> Hz · <ch> ch · <format> · period <frames> frames (<ms> ms)".
std::string stream_config_line(std::string_view word, std::string_view device, const platform::StreamConfig& config);

}  // namespace lumo::voice::audio
