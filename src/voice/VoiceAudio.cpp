/*
 * Runs the microphone pipeline and the speaker on two threads over state that outlives any single
 * run, and answers what the pipeline asks about devices, echo settings, reports and queued
 * replies. Starting copies the settings into atomics, points the route at the voice's queue and
 * launches both threads on a heap-held run. Stopping raises the run's flag, wakes the pipeline,
 * waits up to a limit and then joins both. Jobs pushed for diagnostics and the endpoint labeller
 * pass a shared lock and flag, so the destructor can shut them out before the members go.
 */
#include "voice/VoiceAudio.h"

#include "base/Thread.h"
#include "platform/RealtimePriority.h"
#include "records/EchoState.h"
#include "voice/MicConsent.h"
#include "voice/VoiceDevices.h"
#include "voice/logs/VoiceDiagnostics.h"
#include "voice/audio/AudioReports.h"
#include "voice/audio/DeviceChoice.h"
#include "voice/audio/MicWorkerOpen.h"
#include "voice/audio/SpeakerFigures.h"
#include "voice/audio/SileroModel.h"
#include "store/EventSink.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace lumo::voice {

// One voice run: its stop flag, the pipeline's context and the two threads, which tell `ended`
// as they finish.
struct VoiceAudio::Run {
  // Both threads hold a reference to this flag, so the run has to stay in place until they are
  // joined.
  std::atomic<bool> stop{false};
  // Optional because the context refers to `stop` in this same object and so can be built only
  // once the run exists.
  std::optional<audio::MicPipelineContext> pipeline;
  std::thread mic;
  std::thread speaker;
  std::atomic<bool> mic_done{false};
  std::atomic<bool> speaker_done{false};
  std::mutex lock;
  std::condition_variable ended;

  // The done flag must be set before this is called. Taking the lock closes the gap between
  // stop()'s check of the flags and its sleep: without it a notice could fall into that gap and be
  // lost, and stop() would sleep on to its deadline.
  void notify_ended() {
    std::lock_guard guard(lock);
    ended.notify_all();
  }
};

namespace {

// The id of the device a name chooses (the open reports names; the records read ids).
std::string device_id_for(platform::AudioSystem& audio, const std::string& name, platform::AudioDirection direction) {
  // An empty name gives an empty id without asking the audio system; a name that matches no device
  // ends the same way below.
  if (name.empty()) return {};
  std::optional<platform::AudioDevice> device = direction == platform::AudioDirection::Capture
                                                    ? audio::find_input_device(audio, name)
                                                    : audio::find_output_device(audio, name);
  return device ? device->id : std::string();
}

// Gives no figure when the speaker was never audible or the time is negative. The sign is tested
// before the cast because -1 would turn into 18446744073709551615; 250 simply stays 250.
std::optional<std::uint64_t> since_audible(bool audible_ever, std::int64_t since_speaker_ms) {
  if (!audible_ever || since_speaker_ms < 0) return std::nullopt;
  return static_cast<std::uint64_t>(since_speaker_ms);
}

}  // namespace

// Members are set in the order the header declares them, and several are built from earlier ones:
// the slot needs the epoch and wake references, the route needs the status cells, and the activity
// needs the slot, the route and the statistics. Reordering the declarations can therefore break
// this constructor without a change here.
VoiceAudio::VoiceAudio(Parts parts)
    : m_parts(parts),
      m_cells(parts.devices.mic_status()),
      m_audio(parts.devices.audio()),
      m_cancellers(parts.clock, m_audio, parts.log),
      m_epochs(parts.devices.talk_epoch()),
      m_wake(parts.devices.mic_wake()),
      m_slot(parts.clock, m_epochs, m_cells.activity, m_cells.talk_key_active, m_wake),
      m_route(m_cells.activity,
              [this](audio::TurnStats stats, std::string_view reason, std::uint8_t patience) {
                m_parts.records.report_gate_close(std::move(stats), reason, patience);
              },
              [this](bool barge_in) { m_parts.reports.note_user_turn_start(barge_in); }),
      m_activity(m_slot, m_route, m_epochs, m_hold, m_reply, m_stats, m_parts.records, m_pause_wait),
      m_mic_workers(mic_worker_links(), parts.model),
      m_speaker_context{.audio = m_audio,
                        .data = parts.data,
                        .priority = static_cast<audio::MicDevices&>(*this),
                        .diag = parts.diag,
                        .audio_change_count = parts.devices.audio_change_count(),
                        .status = m_speaker_status,
                        .echo = m_speaker_echo,
                        .stats = m_playback,
                        .echo_path = m_echo_path,
                        .events = parts.events,
                        .analytics = parts.analytics,
                        .clock = parts.clock,
                        .log = parts.log} {
  // Replaces the built-in values of 1 with the user's settings, where they are present, before a
  // run can start.
  refresh_settings();
}

VoiceAudio::~VoiceAudio() {
  // best effort: a slow thread is waited for and logged by stop(); only the figure is dropped
  (void)stop();
  // The diagnostics worker outlives this object: a job of ours still queued there finds the
  // door shut, and one running now ends before the members it uses go.
  std::lock_guard guard(m_diag_door->lock);
  // Shut after stop(), since the audio threads may queue jobs until they are joined. The jobs
  // share ownership of the door, so its mutex is still there for one that runs after this object
  // is gone.
  m_diag_door->open = false;
}

bool VoiceAudio::raise_priority() {
  const platform::RealtimeGrant grant = platform::request_realtime_priority();
  m_parts.log.line(fmt::format("[voice] real-time scheduling {}: {}", grant.granted ? "granted" : "refused",
                               grant.detail));
  return grant.granted;
}

// Copies the saved settings into the atomics that the running threads refer to. A setting that
// isn't there leaves the value as it was. Called at construction, at start and from
// settings_counter().
void VoiceAudio::refresh_settings() {
  const records::EchoState& echo = m_parts.devices.echo_state();
  if (echo.echo_cancel) m_echo_on.store(echo.echo_cancel->load() ? 1 : 0);
  if (echo.interrupt_sensitivity) m_sensitivity.store(static_cast<std::uint8_t>(echo.interrupt_sensitivity->load()));
  if (echo.turn_end_patience) m_pause_wait.store(static_cast<std::uint8_t>(echo.turn_end_patience->load()));
}

std::optional<platform::AudioDevice> VoiceAudio::find_input_device(const std::optional<std::string>& name) {
  return audio::find_input_device(m_audio, name);
}

std::optional<std::string> VoiceAudio::chosen_input_device(const std::optional<std::string>& name) {
  return audio::chosen_input_device(m_audio, name);
}

std::uint64_t VoiceAudio::first_audio_timeout_ms(const platform::AudioDevice& device) {
  return audio::classify_mic_device(m_audio, device);
}

// The namespace is spelled out because the plain name would find this method itself and hide the
// free function of the same name; the diagnostics push and the volume check below do likewise.
std::uint8_t VoiceAudio::microphone_privacy_allowed() { return voice::microphone_privacy_allowed(m_audio); }

std::string VoiceAudio::current_speaker_name() { return audio::playing_speaker_name(m_speaker_echo); }

// The open speaker is known by name, so its id is looked up at every call; with an empty name the
// id is empty too.
std::string VoiceAudio::current_speaker_id() {
  return device_id_for(m_audio, audio::playing_speaker_name(m_speaker_echo), platform::AudioDirection::Playback);
}

std::uint64_t VoiceAudio::speaker_generation() { return m_speaker_echo.speaker_generation.load(); }

std::uint32_t VoiceAudio::speaker_lag_ms() { return static_cast<std::uint32_t>(m_speaker_echo.lag.lag_ms.load()); }

void VoiceAudio::trim_echo_reference(std::size_t keep) {
  std::lock_guard guard(m_echo_reference.lock);
  // Drops from the front until `keep` samples remain: with 48000 held and a `keep` of 16000, the
  // first 32000 go. The comparison also keeps the unsigned subtraction from wrapping when fewer
  // are held.
  if (m_echo_reference.samples.size() > keep) m_echo_reference.samples.drop_front(m_echo_reference.samples.size() - keep);
}

std::string VoiceAudio::preroll_status_line() { return audio::echo_timing_status_line(m_speaker_echo.lag); }

void VoiceAudio::voice_diag_push(std::function<void()> job) {
  // The job runs with the door's lock held, so the destructor waits for it to end. The mutex isn't
  // recursive: a job must not call the endpoint labeller, which takes the same lock. The door is
  // captured as a shared pointer and checked before the job can touch this object.
  voice::voice_diag_push(m_parts.diag, VoiceDiagJob([door = m_diag_door, job = std::move(job)] {
                           std::lock_guard guard(door->lock);
                           if (door->open) job();
                         }));
}

// A "mic_open" record becomes the fuller audio report, after the ids of both devices are noted in
// m_volumes, which check_volume_change() also works from. Other names are recorded as they come.
// `properties` must be a JSON object, as value() throws on any other kind; a missing "mic" gives
// an empty id and a missing "ts" gives 0.
void VoiceAudio::write_diag_record(std::string_view name, const nlohmann::ordered_json& properties) {
  if (name == "mic_open") {
    {
      // Held just for the two ids and released by the inner block before m_volumes is passed on to
      // the report.
      std::lock_guard guard(m_volumes.mutex);
      m_volumes.mic_id = device_id_for(m_audio, properties.value("mic", std::string()), platform::AudioDirection::Capture);
      m_volumes.speaker_id =
          device_id_for(m_audio, audio::playing_speaker_name(m_speaker_echo), platform::AudioDirection::Playback);
    }
    mic_open_audio_report(m_audio, m_parts.devices.endpoint_labels(), m_parts.diag, name,
                          properties.value("ts", std::uint64_t{0}), properties, m_volumes);
    return;
  }
  voice_diag_event(m_parts.diag, name, properties);
}

void VoiceAudio::check_volume_change(const std::shared_ptr<audio::MicStatus>&) {
  voice::check_volume_change(m_audio, m_parts.diag, m_volumes);
}

void VoiceAudio::report_mic_open(std::string_view code) { audio::report_mic_open(m_parts.reports, code); }

void VoiceAudio::mic_opened() { m_parts.reports.note_mic_opened(); }

void VoiceAudio::emit_voice_error(std::string_view sentence) {
  // Dumping the sentence as a JSON string adds the quotes and escapes those inside it, so the
  // payload is valid JSON whatever punctuation the sentence has. The text must be UTF-8, or dump()
  // throws.
  m_parts.events.broadcast("lumo://voice-error", nlohmann::ordered_json(std::string(sentence)).dump());
}

// Called from the constructor while the object is half built. It reads m_parts and binds through
// m_epochs and m_wake, which are references themselves, so these must be declared ahead of
// m_mic_workers. The links refer to this object's members and must not be used after it is gone.
audio::MicWorkerLinks VoiceAudio::mic_worker_links() {
  return audio::MicWorkerLinks{
      .clock = m_parts.clock,
      .log = m_parts.log,
      .gate = nullptr,
      .echo_reference = m_echo_reference,
      .speaker = m_speaker_echo,
      .route = m_route,
      .hold = m_hold,
      .reply_audio = m_reply,
      .muted = m_parts.devices.mute().flag(),
      .sensitivity = m_sensitivity,
      .patience = m_pause_wait,
      .voice_level = m_voice_level,
      .talk_slot = m_slot,
      .talk_epoch = m_epochs,
      .playback = m_playback,
      .echo_path = m_echo_path,
      .records = m_parts.records,
      .cancellers = m_cancellers,
      .diag = m_parts.diag,
      .label_endpoints = endpoint_labeller(),
      .progress = nullptr,
      .stream_lost = nullptr,
      .wake = m_wake,
      .side = *this,
      .test_counters = {}};
}

void VoiceAudio::report_barge_in(const audio::BargeDiag& diag, bool audible_ever, std::int64_t since_speaker_ms,
                                 bool system_canceller, std::uint8_t sensitivity, bool, bool) {
  // Loaded once, so the test for "no figure" and the division see the same value while the atomic
  // may change. The figure is held in tenths: 125 is reported as 12.5, and an unknown one as 0.0
  // with its flag false.
  const std::int64_t erle = m_echo_path.echo_return_loss_enhancement.load();
  const bool erle_known = erle != audio::EchoPathState::kNoFigure;
  audio::echo_diag_report(m_parts.reports, diag, since_audible(audible_ever, since_speaker_ms), erle_known,
                          erle_known ? erle / 10.0 : 0.0, sensitivity,
                          system_canceller ? audio::EchoPathKind::System : audio::EchoPathKind::InProcess);
}

std::uint64_t VoiceAudio::settings_counter() {
  // Read on every pass: the echo settings the user saves reach the running microphone here.
  refresh_settings();
  return m_parts.devices.audio_change_count().load();
}

// True for the moment of the lock only; audio may be queued as soon as it is released.
bool VoiceAudio::reply_queue_empty() {
  std::lock_guard lock(m_reply.lock);
  return m_reply.samples.empty();
}

void VoiceAudio::clear_reply_queue() {
  std::lock_guard lock(m_reply.lock);
  m_reply.samples.clear();
}

audio::EchoEndpointLabeller VoiceAudio::endpoint_labeller() {
  return [this, door = m_diag_door](audio::EchoPathState& state, const std::string& mic_name,
                                     const std::string& speaker_name) {
    // Runs on the diagnostics worker, which outlives this object (the destructor shuts the door).
    std::lock_guard open_door(door->lock);
    // Must come before anything reached through `this`, which may be gone once the door is shut.
    if (!door->open) return;
    audio::EndpointLabels& labels = m_parts.devices.endpoint_labels();
    std::string mic = labels.endpoint_bus_label(device_id_for(m_audio, mic_name, platform::AudioDirection::Capture));
    std::string speaker =
        labels.endpoint_bus_label(device_id_for(m_audio, speaker_name, platform::AudioDirection::Playback));
    // Taken after both device lookups, so that readers of the labels aren't held up by them, and
    // so that the two labels change together.
    std::lock_guard guard(state.labels_lock);
    state.mic_label = std::move(mic);
    state.speaker_label = std::move(speaker);
  };
}

// Tells whether a run is held, not whether its threads still work: it stays true if both have
// ended by themselves, until stop() takes the run.
bool VoiceAudio::running() const {
  std::lock_guard guard(m_run_lock);
  return m_run != nullptr;
}

// The run lock is held throughout, so of two callers at once one starts the audio and the other
// gets false.
bool VoiceAudio::start(VoiceAudioStart options) {
  std::lock_guard guard(m_run_lock);
  if (m_run) return false;
  refresh_settings();
  // Set before the threads exist, so the first speech heard already has its destination.
  m_route.set_writer(options.voice_key, options.writer);
  auto run = std::make_unique<Run>();
  // The threads keep this reference. Moving the unique_ptr into m_run later changes the owner but
  // not the run's address, so it stays valid.
  Run& r = *run;
  r.pipeline.emplace(audio::MicPipelineContext{
      .clock = m_parts.clock,
      .log = m_parts.log,
      .audio = m_audio,
      .analytics = m_parts.analytics,
      .wake = m_wake,
      .neighbours = m_neighbours,
      .decisions = m_decisions,
      .voice = m_activity,
      .shared = m_cells.pipeline,
      .input_device_name = options.input_device,
      .stop = r.stop,
      .muted = m_parts.devices.mute().flag(),
      .level = *m_parts.devices.mic_preview().meter().level,
      .echo_on = m_echo_on,
      .pause_wait = m_pause_wait,
      .silent_mode = m_silent,
      .flag_a = m_flag_a,
      .turn = audio::TurnFlags{m_hold, m_cells.activity.speech_bits, m_cells.talk_key_active, m_talk_release_ms},
      .speaker_audible_ms = m_audible_ms,
      .echo = m_echo_count,
      .echo_readers = m_speaker_echo.reference_readers,
      .epochs = m_epochs,
      .figures = m_figures,
      .device_names = m_device_names,
      .run = *this,
      .voice_test_log = options.voice_test_log});
  r.mic = base::spawn_named(
      "voice-mic-pipeline",
      [&r] {
        // Told on the way out, also when a fault unwinds the pipeline (spawn_named catches it after).
        struct MarkDone {
          // The flag goes up before the notice, because stop() checks the flags again when it
          // wakes.
          Run& run;
          ~MarkDone() {
            run.mic_done.store(true);
            run.notify_ended();
          }
        } mark{r};
        audio::mic_pipeline_thread(*r.pipeline);
      },
      m_parts.log);
  // Filled by position, and the stop, silent and hold flags are all atomic bools, so the compiler
  // wouldn't notice two of them swapped.
  audio::SpeakerHandles handles{r.stop, m_reply, m_silent, m_echo_on, m_echo_reference, m_audible_ms, m_hold};
  r.speaker = audio::start_speaker_thread(m_speaker_context, handles, r.speaker_done, [&r] { r.notify_ended(); });
  m_run = std::move(run);
  return true;
}

// Takes the run out under the lock and waits without it, so running() and start() aren't blocked
// meanwhile. From then on running() answers false although the threads may still be ending.
// Without a run it returns true at once.
bool VoiceAudio::stop(std::chrono::milliseconds limit) {
  std::unique_ptr<Run> run;
  {
    std::lock_guard guard(m_run_lock);
    run = std::move(m_run);
  }
  if (!run) return true;
  run->stop.store(true);
  // Comes after the flag is raised, so a pipeline woken from its sleep finds it set.
  audio::wake_mic_thread(m_wake);
  const auto ended = [&run] { return run->mic_done.load() && run->speaker_done.load(); };
  bool in_time = false;
  {
    std::unique_lock lock(run->lock);
    // The loop below is needed because a wake-up may be spurious or announce just one thread. With
    // a limit of 3000 ms, a pipeline ending at 200 ms wakes it to wait again, and a speaker ending
    // at 900 ms ends the wait in time.
    const auto deadline = m_parts.clock.mono_now() + limit;
    while (!ended() && m_parts.clock.mono_now() < deadline) m_parts.clock.wait_until(run->ended, lock, deadline);
    in_time = ended();
  }
  // Both threads use this object's members and the run's state, so neither is ever let go: a slow
  // one (a model load under way, a sound server slow to answer) is waited for. The pipeline joins
  // the microphone's workers and captures before it ends.
  if (!in_time)
    m_parts.log.line(fmt::format("[voice] the audio threads didn't end in {} ms (microphone pipeline {}, speaker {}) - "
                                 "waiting for them",
                                 limit.count(), run->mic_done.load() ? "ended" : "running",
                                 run->speaker_done.load() ? "ended" : "running"));
  // Needed even when both flags are up: a thread raises its flag shortly before it leaves and then
  // still uses the run's lock to notify.
  if (run->mic.joinable()) run->mic.join();
  if (run->speaker.joinable()) run->speaker.join();
  // Cleared after the joins, as the pipeline may route speech to the writer until it has ended.
  m_route.set_writer(std::nullopt, std::nullopt);
  return in_time;
}

}  // namespace lumo::voice
