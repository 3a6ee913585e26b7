#include "voice/VoiceAudio.h"

#include "base/Thread.h"
#include "platform/RealtimePriority.h"
#include "records/EchoState.h"
#include "voice/MicConsent.h"
#include "voice/VoiceDevices.h"
#include "voice/VoiceDiagnostics.h"
#include "voice/audio/AudioReports.h"
#include "voice/audio/DeviceChoice.h"
#include "voice/audio/MicWorkerOpen.h"
#include "voice/audio/SpeakerFigures.h"
#include "voice/audio/SpeechDetector.h"
#include "store/EventSink.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace lumo::voice {

// One voice run: its stop flag, the pipeline's context and the two threads.
struct VoiceAudio::Run {
  std::atomic<bool> stop{false};
  std::optional<audio::MicPipelineContext> pipeline;
  std::thread mic;
  std::thread speaker;
  std::atomic<bool> mic_done{false};
  std::atomic<bool> speaker_done{false};
};

namespace {

// The id of the device a name chooses (the open reports names; the records read ids).
std::string device_id_for(platform::AudioSystem& audio, const std::string& name, platform::AudioDirection direction) {
  if (name.empty()) return {};
  std::optional<platform::AudioDevice> device = direction == platform::AudioDirection::Capture
                                                    ? audio::find_input_device(audio, name)
                                                    : audio::find_output_device(audio, name);
  return device ? device->id : std::string();
}

std::optional<std::uint64_t> since_audible(bool audible_ever, std::int64_t since_speaker_ms) {
  if (!audible_ever || since_speaker_ms < 0) return std::nullopt;
  return static_cast<std::uint64_t>(since_speaker_ms);
}

}  // namespace

VoiceAudio::VoiceAudio(Parts parts)
    : m_parts(parts),
      m_cells(parts.devices.mic_status()),
      m_audio(parts.devices.audio()),
      m_cancellers(parts.clock, m_audio, parts.log),
      m_epochs(parts.devices.talk_epoch()),
      m_wake(parts.devices.mic_wake()),
      m_slot(parts.clock, m_epochs, m_cells.activity, m_cells.talk_key_active, [this] { audio::wake_mic_thread(m_wake); }),
      m_route(m_cells.activity,
              [this](audio::TurnStats stats, std::string_view reason, std::uint8_t patience) {
                m_parts.records.report_gate_close(std::move(stats), reason, patience);
              },
              [this](bool barge_in) { m_parts.reports.note_user_turn_start(barge_in); }),
      m_activity(m_slot, m_route, m_epochs, m_hold, m_reply, m_stats, m_parts.records, m_pause_wait),
      m_speaker_context{.audio = m_audio,
                        .data = parts.data,
                        .raise_priority = [this] { return raise_priority(); },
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
  refresh_settings();
  wire_neighbours();
}

VoiceAudio::~VoiceAudio() {
  // best effort: a thread that outlived the bound was left running detached, logged by stop()
  (void)stop();
}

bool VoiceAudio::raise_priority() {
  const platform::RealtimeGrant grant = platform::request_realtime_priority();
  m_parts.log.line(fmt::format("[voice] real-time scheduling {}: {}", grant.granted ? "granted" : "refused",
                               grant.detail));
  return grant.granted;
}

void VoiceAudio::refresh_settings() {
  const records::EchoState& echo = m_parts.devices.echo_state();
  if (echo.echo_cancel) m_echo_on.store(echo.echo_cancel->load() ? 1 : 0);
  if (echo.interrupt_sensitivity) m_sensitivity.store(static_cast<std::uint8_t>(echo.interrupt_sensitivity->load()));
  if (echo.turn_end_patience) m_pause_wait.store(static_cast<std::uint8_t>(echo.turn_end_patience->load()));
}

void VoiceAudio::wire_neighbours() {
  platform::AudioSystem& sound = m_audio;
  audio::MicNeighbours& n = m_neighbours;
  n.find_input_device = [&sound](const std::optional<std::string>& name) { return audio::find_input_device(sound, name); };
  n.chosen_input_device = [&sound](const std::optional<std::string>& name) {
    return audio::chosen_input_device(sound, name);
  };
  n.first_audio_timeout_ms = [&sound](const platform::AudioDevice& device) {
    return audio::classify_mic_device(sound, device);
  };
  n.current_speaker_name = [this] { return audio::playing_speaker_name(m_speaker_echo); };
  n.current_speaker_id = [this, &sound] {
    return device_id_for(sound, audio::playing_speaker_name(m_speaker_echo), platform::AudioDirection::Playback);
  };
  n.speaker_generation = [this] { return m_speaker_echo.speaker_generation.load(); };
  n.speaker_lag_ms = [this] { return static_cast<std::uint32_t>(m_speaker_echo.lag.lag_ms.load()); };
  n.trim_echo_reference = [this](std::size_t keep) {
    std::lock_guard guard(m_echo_reference.lock);
    if (m_echo_reference.samples.size() > keep) m_echo_reference.samples.drop_front(m_echo_reference.samples.size() - keep);
  };
  n.reset_echo_path = [this](std::uint8_t mode, const std::string& mic, const std::string& speaker, bool transparent,
                             bool clock_drift) {
    audio::reset_echo_path(m_echo_path, static_cast<audio::EchoPathKind>(mode), mic, speaker, transparent, clock_drift,
                           m_parts.diag, endpoint_labeller());
  };
  n.voice_diag_push = [this](std::function<void()> job) { voice_diag_push(m_parts.diag, VoiceDiagJob(std::move(job))); };
  n.write_diag_record = [this, &sound](std::string_view name, const nlohmann::ordered_json& properties) {
    if (name == "mic_open") {
      {
        std::lock_guard guard(m_volumes.mutex);
        m_volumes.mic_id = device_id_for(sound, properties.value("mic", std::string()), platform::AudioDirection::Capture);
        m_volumes.speaker_id =
            device_id_for(sound, audio::playing_speaker_name(m_speaker_echo), platform::AudioDirection::Playback);
      }
      mic_open_audio_report(sound, m_parts.devices.endpoint_labels(), m_parts.diag, name,
                            properties.value("ts", std::uint64_t{0}), properties, m_volumes);
      return;
    }
    voice_diag_event(m_parts.diag, name, properties);
  };
  n.check_volume_change = [this, &sound](const std::shared_ptr<audio::MicStatus>&) {
    check_volume_change(sound, m_parts.diag, m_volumes);
  };
  n.preroll_status_line = [this] { return audio::echo_timing_status_line(m_speaker_echo.lag); };
  n.report_mic_open = [this](std::string_view code) { audio::report_mic_open(m_parts.reports, code); };
  n.mic_opened = [this] { m_parts.reports.note_mic_opened(); };
  n.microphone_privacy_allowed = [&sound] { return microphone_privacy_allowed(sound); };
  n.emit_voice_error = [this](std::string_view sentence) {
    m_parts.events.broadcast("lumo://voice-error", nlohmann::ordered_json(std::string(sentence)).dump());
  };
  n.raise_priority = [this] { return raise_priority(); };

  audio::MicWorkerLinks links{m_parts.clock,
                              m_parts.log,
                              nullptr,
                              m_echo_reference,
                              m_speaker_echo,
                              m_route,
                              m_hold,
                              m_reply,
                              m_parts.devices.mute().flag(),
                              m_sensitivity,
                              m_pause_wait,
                              m_voice_level,
                              m_slot,
                              m_epochs,
                              m_playback,
                              m_echo_path,
                              m_parts.records,
                              [this](const audio::BargeDiag& diag, bool audible_ever, std::int64_t since_speaker_ms,
                                     bool system_canceller, std::uint8_t sensitivity, bool, bool) {
                                const std::int64_t erle = m_echo_path.echo_return_loss_enhancement.load();
                                const bool erle_known = erle != audio::EchoPathState::kNoFigure;
                                audio::echo_diag_report(m_parts.reports, diag, since_audible(audible_ever, since_speaker_ms),
                                                        erle_known, erle_known ? erle / 10.0 : 0.0, sensitivity,
                                                        system_canceller ? audio::EchoPathKind::System
                                                                         : audio::EchoPathKind::InProcess);
                              },
                              m_cancellers,
                              m_parts.diag,
                              endpoint_labeller(),
                              nullptr,
                              nullptr,
                              [this] { audio::wake_mic_thread(m_wake); },
                              [this] { return raise_priority(); },
                              {}};
  audio::SileroModel* model = m_parts.model;
  audio::use_mic_worker(n, std::move(links), [model] {
    return model ? audio::choose_speech_detector(*model) : audio::GateState{};
  });
  // Keeps each worker's progress record, so that the stop can wait for every worker to end.
  n.start_mic_worker = [this, start = n.start_mic_worker](audio::MicWorkerRequest request) {
    if (!request.progress) request.progress = std::make_shared<audio::MicWorkerProgress>();
    {
      std::lock_guard guard(m_workers_lock);
      std::erase_if(m_workers, [](const auto& progress) { return progress->gone.load(); });
      m_workers.push_back(request.progress);
    }
    return start(std::move(request));
  };
}

audio::EchoEndpointLabeller VoiceAudio::endpoint_labeller() {
  return [this](audio::EchoPathState& state, const std::string& mic_name, const std::string& speaker_name) {
    audio::EndpointLabels& labels = m_parts.devices.endpoint_labels();
    std::string mic = labels.endpoint_bus_label(device_id_for(m_audio, mic_name, platform::AudioDirection::Capture));
    std::string speaker =
        labels.endpoint_bus_label(device_id_for(m_audio, speaker_name, platform::AudioDirection::Playback));
    std::lock_guard guard(state.labels_lock);
    state.mic_label = std::move(mic);
    state.speaker_label = std::move(speaker);
  };
}

bool VoiceAudio::running() const {
  std::lock_guard guard(m_run_lock);
  return m_run != nullptr;
}

bool VoiceAudio::start(VoiceAudioStart options) {
  std::lock_guard guard(m_run_lock);
  if (m_run) return false;
  refresh_settings();
  m_route.set_writer(options.voice_key, options.writer);
  auto run = std::make_unique<Run>();
  Run& r = *run;
  r.pipeline.emplace(audio::MicPipelineContext{
      m_parts.clock, m_parts.log, m_audio, m_parts.analytics, m_wake, m_neighbours, m_decisions, m_activity,
      m_cells.pipeline, options.input_device, r.stop, m_parts.devices.mute().flag(),
      *m_parts.devices.mic_preview().meter().level, m_echo_on, m_pause_wait, m_silent, m_flag_a,
      audio::TurnFlags{m_hold, m_cells.activity.speech_bits, m_cells.talk_key_active, m_talk_release_ms},
      m_audible_ms, m_echo_count, m_speaker_echo.reference_readers, m_epochs, m_figures, m_device_names,
      [this] {
        // Read on every pass: the echo settings the user saves reach the running microphone here.
        refresh_settings();
        return m_parts.devices.audio_change_count().load();
      },
      [this] {
        std::lock_guard lock(m_reply.lock);
        return m_reply.samples.empty();
      },
      [this] {
        std::lock_guard lock(m_reply.lock);
        m_reply.samples.clear();
      },
      options.voice_test_log});
  r.mic = base::spawn_named(
      "voice-mic-pipeline",
      [&r] {
        audio::mic_pipeline_thread(*r.pipeline);
        r.mic_done.store(true);
      },
      m_parts.log);
  audio::SpeakerHandles handles{r.stop, m_reply, m_silent, m_echo_on, m_echo_reference, m_audible_ms, m_hold};
  r.speaker = audio::start_speaker_thread(m_speaker_context, handles, r.speaker_done);
  m_run = std::move(run);
  return true;
}

bool VoiceAudio::stop(std::chrono::milliseconds limit) {
  std::unique_ptr<Run> run;
  {
    std::lock_guard guard(m_run_lock);
    run = std::move(m_run);
  }
  if (!run) return true;
  run->stop.store(true);
  audio::wake_mic_thread(m_wake);
  const auto deadline = m_parts.clock.mono_now() + limit;
  const auto wait_for = [&](const std::atomic<bool>& done) {
    while (!done.load() && m_parts.clock.mono_now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return done.load();
  };
  bool ended = true;
  for (auto [thread, done, name] : {std::tuple{&run->mic, &run->mic_done, "microphone pipeline"},
                                    std::tuple{&run->speaker, &run->speaker_done, "speaker"}}) {
    if (wait_for(*done)) {
      if (thread->joinable()) thread->join();
    } else {
      m_parts.log.line(fmt::format("[voice] the {} thread didn't end in {} ms - it runs on detached", name,
                                   limit.count()));
      if (thread->joinable()) thread->detach();
      ended = false;
    }
  }
  // The pipeline let its worker run on: it ends once the capture's sender is gone.
  std::vector<std::shared_ptr<audio::MicWorkerProgress>> workers;
  {
    std::lock_guard guard(m_workers_lock);
    workers.swap(m_workers);
  }
  for (const auto& progress : workers) {
    if (!wait_for(progress->gone)) {
      m_parts.log.line("[voice] the mic's worker didn't end in time");
      ended = false;
    }
  }
  m_route.set_writer(std::nullopt, std::nullopt);
  if (!ended) {
    // The detached threads still use the run's flags and context.
    (void)run.release();  // deliberately leaked: freeing it would pull the state from under them
  }
  return ended;
}

}  // namespace lumo::voice
