/*
 * Opens the chosen microphone and feeds its blocks to a worker over a bounded queue. Where the
 * sound server cancels echo itself a direct WASAPI capture is tried first, and a device on which
 * it fails is left to the audio layer's stream for 60 s. An open picks the capture and its format,
 * waits for the previous worker, settles the gate and the echo path, starts the new worker and
 * only then the capture. Capture, worker and caller share `stream_lost` and the worker progress,
 * which is how a dead worker leads to a reopen.
 */
#include "voice/audio/MicOpen.h"

#include "base/Channel.h"
#include "base/Text.h"
#include "platform/Analytics.h"
#include "voice/audio/EchoPath.h"
#include "voice/audio/MicPipeline.h"
#include "voice/audio/MicWake.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>

namespace lumo::voice::audio {

namespace {


// Wraps the direct capture so the caller can handle both kinds alike. Pausing stops the device,
// and `start` begins it again.
class DirectCaptureMic final : public MicCapture {
 public:
  explicit DirectCaptureMic(std::unique_ptr<DirectMic> mic) : m_mic(std::move(mic)) {}
  Kind kind() const override { return Kind::Direct; }
  Result<void> start() override { return m_mic->start(); }
  Result<void> pause() override { return m_mic->stop(); }
  // Lends the capture without giving up ownership. `note_direct_fallback` uses it to tell a direct
  // capture from a layer stream, for which it expects null.
  DirectMic* direct() override { return m_mic.get(); }

 private:
  std::unique_ptr<DirectMic> m_mic;
};

// Wraps the audio layer's stream. It leaves `direct()` to the base class, so failures of this kind
// don't count against the direct capture.
class StreamCaptureMic final : public MicCapture {
 public:
  explicit StreamCaptureMic(std::unique_ptr<platform::AudioStream> stream) : m_stream(std::move(stream)) {}
  Kind kind() const override { return Kind::Fallback; }
  Result<void> start() override { return m_stream->play(); }
  Result<void> pause() override { return m_stream->pause(); }

 private:
  std::unique_ptr<platform::AudioStream> m_stream;
};

MicProblem problem_of(MicOpenContext& context, base::ErrorKind kind) {
  if (context.pipeline.neighbours.devices.microphone_privacy_allowed() != 255) return MicProblem::MicBlocked;
  return mic_problem_from_error(kind);
}

// The open failed on the device layer's error: its text, and the problem its kind tells the user.
std::unexpected<OpenFailure> layer_failure(MicOpenContext& context, std::string code, const base::Error& error) {
  return std::unexpected(OpenFailure{std::move(code), error.message(), problem_of(context, error.kind())});
}

std::uint64_t since_ms(base::Clock& clock, base::MonoTime start) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(clock.mono_now() - start).count());
}

// Bars the direct capture for this device until 60 s from now. The name must be set first: a
// changed name clears `until_ms` and `fell_back`, which would undo the lines after it. `fell_back`
// outlasts the 60 s, so a later failure on the same device is judged more strictly.
void move_to_fallback(DirectFallback& state, std::string_view device, std::uint64_t now_ms) {
  set_device_name_if_changed(state, device);
  state.until_ms = now_ms + 60'000;
  state.failures = 0;
  state.fell_back = true;
}

}  // namespace

// Ties the failure history to one device. The same name in another letter case keeps the history;
// a different name starts with no failures and no waiting time.
void set_device_name_if_changed(DirectFallback& state, std::string_view device_name) {
  if (base::equals_ignoring_ascii_case(state.device_name, device_name)) return;
  state.device_name = std::string(device_name);
  state.until_ms = 0;
  state.failures = 0;
  state.fell_back = false;
}

// Counts as one reader for as long as the mark lives and isn't paused. The counter must outlive
// the mark.
ReaderMark::ReaderMark(std::atomic<std::uint32_t>& readers) : m_readers(readers) { m_readers.fetch_add(1); }

ReaderMark::~ReaderMark() {
  // A paused mark has already given its count back, so subtracting again would take away another
  // reader's.
  if (!m_paused.load()) m_readers.fetch_sub(1);
}

void ReaderMark::set_paused(bool paused) {
  // The exchange lets only a real change of state through, so pausing twice lowers the counter
  // once, even from two threads.
  if (m_paused.exchange(paused) == paused) return;
  if (paused)
    m_readers.fetch_sub(1);
  else
    m_readers.fetch_add(1);
}

std::string direct_report_line(const DirectOpenReport& r) {
  const char* category = r.category == 0 ? "Communications" : r.category == 1 ? "Other (RAW)" : "?";
  // "not on" is said only when an effects list was there to look at; without one the state stays
  // unknown.
  const char* aec = r.aec_on ? "confirmed" : r.effects_listed ? "not on" : "unknown (no effects list)";
  std::string effects;
  // The separator goes before the items after the first, so "A" and "B" give "A, B" and an empty
  // list gives "[]" in the line.
  for (std::size_t i = 0; i < r.effects_on.size(); ++i) effects += (i ? ", " : "") + r.effects_on[i];
  const char* reference = r.reference == 1 ? "set to Lumo's speaker" : r.reference == 0 ? "couldn't be set" : "not set";
  return fmt::format(
      "category {} · AEC {} · effects on [{}] · render endpoint {}{} · RAW supported {} · ducking opt-out {} · "
      "system_aec {} · {} Hz · {} ch · period {:.1f} ms{}{}",
      category, aec, effects, reference, r.speaker_is_comm_default ? " (Lumo's speaker is the communications default)" : "",
      r.raw_supported, r.ducking_opt_out, r.system_aec, r.sample_rate, r.channels, r.period_ms,
      r.decided_earlier ? " · decided earlier (cached)" : "", r.note ? " · not the system AEC: " + *r.note : "");
}

std::string stream_config_line(std::string_view word, std::string_view device, const platform::StreamConfig& config) {
  // 480 frames at 48000 Hz give 480 x 1000.0 / 48000 = 10.0 ms. A rate of 0 shows 0.0 instead of
  // dividing by zero.
  const double ms = config.rate != 0 ? config.period_frames * 1000.0 / config.rate : 0.0;
  return fmt::format("{} {}: {} Hz · {} ch · {} · period {} frames ({:.1f} ms)", word, device, config.rate,
                     config.channels, platform::sample_format_word(config.format), config.period_frames, ms);
}

// Answers null whenever the layer's stream should be used: not wanted, a device without a name,
// the 60 s still running, or a failed open. A null is therefore no error for the caller. Only the
// failed open is logged and starts a new 60 s.
std::unique_ptr<DirectMic> open_direct_mic(MicOpenContext& context, bool wanted, const platform::AudioDevice& device,
                                           const std::string& speaker_name, std::uint64_t now_ms,
                                           std::shared_ptr<std::atomic<bool>> stream_lost) {
  MicPipelineContext& p = context.pipeline;
  if (!wanted || device.name.empty()) return nullptr;
  if (base::equals_ignoring_ascii_case(context.fallback.device_name, device.name) && now_ms < context.fallback.until_ms) return nullptr;
  std::optional<std::string> render;
  if (!speaker_name.empty()) render = speaker_name;
  DirectOpenNeeds needs{p.audio, p.clock, p.log, p.wake, p.decisions, &context.late_direct_opens};
  Result<std::unique_ptr<DirectMic>> mic = direct_open(needs, device, std::move(render), std::move(stream_lost));
  if (mic) return std::move(*mic);
  p.log.line("[voice] mic (WASAPI) not used: " + mic.error().message() + " - opening it through " +
             std::string(p.audio.short_name()));
  move_to_fallback(context.fallback, device.name, now_ms);
  return nullptr;
}

// Judges a failure of the running capture. The first failure on a device is forgiven (`failures`
// 1, `fell_back` false) and the second moves it to the layer's stream. Once it has fallen back,
// `failures` is 0 again but `fell_back` stays true, so after the 60 s a single new failure is
// enough.
void note_direct_fallback(MicCapture& capture, const std::optional<std::string>& device_name, DirectFallback& state,
                          std::uint64_t now_ms, base::Logger& log, std::string_view layer_name) {
  DirectMic* direct = capture.direct();
  if (direct == nullptr || direct->aec_off() || !device_name) return;
  set_device_name_if_changed(state, *device_name);
  state.failures += 1;
  if (state.failures <= 1 && !state.fell_back) return;
  move_to_fallback(state, *device_name, now_ms);
  log.line("[voice] the WASAPI mic failed again - " + std::string(layer_name) + " for 60 s");
}

// Stamps a block with the state at capture and offers it to the worker without waiting. Flags and
// drop records survive a full queue by moving on to the next block.
void hand_block_to_worker(FrameSink& sink, std::vector<float> block, std::uint8_t flags, std::uint64_t captured_at_ms) {
  sink.pending_flags |= flags;
  if (sink.worker_gone) return;
  // Dropped blocks use up a number too, so the worker sees gaps in `sequence`, and `blocks_sent`
  // holds the number of the last block queued, not a count of deliveries.
  sink.block_count += 1;
  MicBlock message;
  message.drop_record = std::exchange(sink.drop, std::nullopt);
  message.samples = std::move(block);
  message.sequence = sink.block_count;
  message.epoch = sink.epochs.epoch.load();
  message.press_epoch = sink.epochs.press_epoch.load();
  message.echo_count = sink.echo.appended();
  message.captured_at = captured_at_ms;
  message.speaker_audible_at = sink.speaker_audible_ms.load();
  message.flags = std::exchange(sink.pending_flags, 0);
  message.muted = sink.muted.load();

  // Copied before the send because the message is moved into it, and a full queue needs these
  // values afterwards.
  const std::optional<MicDropRecord> carried = message.drop_record;
  const std::uint64_t echo_count = message.echo_count;
  const std::uint8_t sent_flags = message.flags;
  switch (sink.sender->queue().try_send(std::move(message))) {
    case base::SendResult::Sent:
      sink.progress->blocks_sent.store(sink.block_count);
      return;
    case base::SendResult::Full:
      // The record the refused block carried is folded into the new one. With two refusals in a
      // row, the first leaves `dropped` 1, the second carries that 1 and leaves 2, and the next
      // block sent reports 2 with the second block's echo count.
      sink.drop = MicDropRecord{echo_count, carried ? carried->dropped + 1 : 1};
      sink.pending_flags |= sent_flags;
      sink.figures.dropped_blocks.fetch_add(1);
      // Logged once per sink, since a slow worker could otherwise fill the log; the figures still
      // count each drop.
      if (!sink.fell_behind_logged) {
        sink.fell_behind_logged = true;
        sink.log.line(fmt::format("[voice] the mic's worker fell {} blocks behind - blocks dropped", kMicBlockQueueCapacity));
      }
      return;
    case base::SendResult::Closed:
      // Later blocks return early on this, so the log line and the wake happen once per sink.
      sink.worker_gone = true;
      sink.progress->mark_gone();
      sink.log.line("[voice] the mic's worker is gone - the mic reopens");
      // Set before the wake, so that the woken thread finds the flag already true.
      sink.stream_lost->store(true);
      wake_mic_thread(sink.wake);
      return;
  }
}

// Answers whether the worker ended in time, or true when there was none. Either way `slot.worker`
// is empty afterwards and free for a new one.
bool join_with_timeout(MicWorkerSlot& slot, base::Clock& clock, std::uint64_t timeout_ms) {
  if (!slot.worker) return true;
  WorkerThread worker = std::move(*slot.worker);
  slot.worker.reset();
  const bool gone = worker.progress->wait_gone(clock, clock.mono_now() + std::chrono::milliseconds(timeout_ms));
  if (gone) {
    // `gone` is set by code that may still be running in the thread, so the join waits out its
    // last steps.
    if (worker.thread.joinable()) worker.thread.join();
  } else {
    // Its queue is closed, so it ends by itself; the pipeline joins it at the latest when it stops.
    slot.ending.push_back(std::move(worker));
  }
  // Those that ended late meanwhile are joined now.
  std::erase_if(slot.ending, [](WorkerThread& late) {
    if (!late.progress->gone.load()) return false;
    if (late.thread.joinable()) late.thread.join();
    return true;
  });
  return gone;
}

// Has no time limit, unlike `join_with_timeout`: the workers' queues must be closed before this
// call, or it waits for good.
void join_workers(MicWorkerSlot& slot) {
  if (slot.worker) slot.ending.push_back(std::move(*slot.worker));
  slot.worker.reset();
  for (WorkerThread& worker : slot.ending)
    if (worker.thread.joinable()) worker.thread.join();
  slot.ending.clear();
}

// Queues the record instead of writing it here. `reports` is captured by reference and must
// outlive the queued job.
void queue_mic_open_record(MicNeighbours& neighbours, base::Clock& clock, std::string name,
                           nlohmann::ordered_json properties) {
  // Taken now, so the record tells when the microphone opened rather than when the queue got to
  // it.
  const std::uint64_t now = clock.now_unix_ms();
  MicReports& reports = neighbours.reports;
  reports.voice_diag_push(
      [&reports, name = std::move(name), properties = std::move(properties), now]() mutable {
        nlohmann::ordered_json record = nlohmann::ordered_json::object();
        record["ts"] = now;
        record["mic"] = name;
        // Moves the values out, so the job can run only once.
        for (auto& [key, value] : properties.items()) record[key] = std::move(value);
        reports.write_diag_record("mic_open", record);
      });
}

std::shared_ptr<MicStatus> new_mic_status(MicStatusHolder& holder, base::Clock& clock, std::string mic_name,
                                          std::string speaker_name) {
  auto status = std::make_shared<MicStatus>();
  status->mic_name = std::move(mic_name);
  status->speaker_name = std::move(speaker_name);
  holder.status = status;
  // Counts as a check, so the first volume check comes at least 5 s after the open.
  holder.last_check_ms = clock.now_unix_ms();
  return status;
}

void queue_volume_check(MicStatusHolder& holder, MicNeighbours& neighbours, base::Clock& clock, bool running) {
  if (!running || !holder.status) return;
  const std::uint64_t now = clock.now_unix_ms();
  // With a last check at 10000, a call at 14999 returns and one at 15000 queues. Adding instead of
  // subtracting keeps a clock set back from wrapping the unsigned difference.
  if (now < holder.last_check_ms + 5000) return;
  holder.last_check_ms = now;
  MicReports& reports = neighbours.reports;
  // The job shares ownership of the status, so a reopen that replaces the holder's status leaves
  // this check with a valid one.
  reports.voice_diag_push([&reports, status = holder.status] { reports.check_volume_change(status); });
}

// Failures up to the format query leave the slot as it was. Later ones leave the new worker in the
// slot, where the next `join_with_timeout` or `join_workers` collects it.
std::expected<OpenedMic, OpenFailure> open_microphone(MicOpenContext& context, MicWorkerSlot& slot) {
  MicPipelineContext& p = context.pipeline;
  MicNeighbours& n = p.neighbours;
  base::Clock& clock = p.clock;
  const base::MonoTime started = clock.mono_now();
  const std::string layer(p.audio.short_name());

  std::optional<platform::AudioDevice> device = n.devices.find_input_device(p.input_device_name);
  if (!device) return std::unexpected(OpenFailure{"no_device", "no microphone found", MicProblem::NoMicrophone});

  auto stream_lost = std::make_shared<std::atomic<bool>>(false);
  const std::string name = device->name.empty() ? device->id : device->name;
  const bool echo_on = p.echo_on.load() != 0;
  const std::string speaker_name = echo_on ? n.speaker.current_speaker_name() : std::string();
  const std::uint64_t now = clock.now_unix_ms();

  // The direct capture is only worth it where the sound server cancels the echo itself.
  const bool direct_wanted = echo_on && p.audio.is_system_echo_canceller(device->id);
  std::unique_ptr<DirectMic> direct = open_direct_mic(context, direct_wanted, *device, speaker_name, now, stream_lost);

  platform::StreamConfig config;
  const bool system_aec = direct && direct->report().system_aec;
  if (direct) {
    p.log.line("[voice] mic (WASAPI): " + direct_report_line(direct->report()));
    // Only rate and channels are filled in. The format isn't needed, since the direct path returns
    // before the format check.
    config.rate = direct->report().sample_rate;
    config.channels = direct->report().channels;
  }
  {
    // One lock around the three values, so a reader doesn't pair the new microphone with the old
    // speaker.
    std::lock_guard lock(p.device_names.mutex);
    p.device_names.mic = name;
    p.device_names.speaker = speaker_name;
    p.device_names.system_aec = system_aec;
  }
  if (!direct) {
    Result<platform::StreamConfig> format = p.audio.default_config(*device);
    if (!format)
      return layer_failure(context, "no_config", format.error());
    config = *format;
  }

  const std::uint64_t first_audio_ms = n.devices.first_audio_timeout_ms(*device);

  if (!join_with_timeout(slot, clock, 1500))
    p.log.line("[voice] the last mic worker didn't end in 1500 ms - going on beside it");

  // The exchange empties `kept_gate`, so the same kept state isn't handed to a second open.
  std::shared_ptr<SharedGate> gate = slot.kept_gate ? std::exchange(slot.kept_gate, nullptr) : n.workers.new_gate_state();
  slot.gate = gate;

  const std::string speaker_id = [&] {
    std::string id = n.speaker.current_speaker_id();
    return id.empty() ? speaker_name : id;
  }();
  const std::uint8_t capture_kind = system_aec ? 0 : direct ? 1 : 2;

  std::optional<CancellerChoice> canceller;
  // With the system's cancellation running, a second canceller would work on audio already
  // cleaned, so none is taken.
  if (echo_on && !system_aec) {
    canceller = n.workers.take_echo_canceller(name, speaker_id);
    if (!canceller) p.log.line("[gemini] echo canceller unavailable; running the plain pipeline");
  }

  const std::uint32_t lag = n.speaker.speaker_lag_ms();
  if (echo_on) {
    // A lag of 250 ms gives 3200 + 16 x 150 = 5600, and a lag of 100 ms or less gives 3200. The
    // comparison also keeps the unsigned subtraction from wrapping.
    n.speaker.trim_echo_reference(3200 + 16 * static_cast<std::size_t>(lag > 100 ? lag - 100 : 0));
    if (canceller) n.workers.set_canceller_warm_up(*canceller, canceller->kept ? 4000 : 6400);
  }

  // Off covers two cases: echo handling switched off, and no canceller to be had. `system_aec` and
  // `canceller` can't both be set here.
  const auto mode = echo_on && system_aec ? EchoPathKind::System : canceller ? EchoPathKind::InProcess : EchoPathKind::Off;
  n.workers.reset_echo_path(mode, name, speaker_id, canceller && canceller->transparent, canceller && canceller->clock_drift);

  nlohmann::ordered_json properties = nlohmann::ordered_json::object();
  properties["path"] = echo_path_word(mode);
  properties["capture"] = std::to_string(capture_kind);
  properties["canceller"] = !canceller ? "none" : canceller->kept ? "kept" : "new";
  properties["clock_drift"] = canceller && canceller->clock_drift;
  properties["transparent"] = !canceller ? "n/a" : canceller->transparent ? "hmm" : "disabled";
  properties["lag_ms"] = lag;
  new_mic_status(context.status, clock, name, speaker_name);
  // Queued before the capture starts, so an open that fails further down has a record too.
  queue_mic_open_record(n, clock, name, std::move(properties));

  std::shared_ptr<ReaderMark> reader;
  // Only an in-process canceller needs the echo reference, so other paths hold no mark. A failed
  // open gives the count back when the last owner of the mark goes.
  if (canceller) reader = std::make_shared<ReaderMark>(p.echo_readers);

  auto progress = std::make_shared<MicWorkerProgress>();
  MicWorkerRequest request;
  request.gate = gate;
  request.canceller = canceller;
  request.capture_rate = config.rate;
  request.mic_name = name;
  request.speaker_id = speaker_id;
  request.capture_kind = capture_kind;
  request.system_aec = system_aec;
  request.progress = progress;
  request.stream_lost = stream_lost;
  StartedMicWorker started_worker = n.workers.start_mic_worker(std::move(request));
  // The thread is stored with the same progress the worker got, because `join_with_timeout` waits
  // on it.
  if (started_worker.thread) slot.worker = WorkerThread{std::move(*started_worker.thread), progress};
  slot.progress = progress;
  std::shared_ptr<MicBlockQueue> queue = std::move(started_worker.queue);

  auto sender = std::make_shared<BlockSender>(queue);
  auto resume = std::make_shared<ResumeMark>();
  auto last_audio = std::make_shared<std::atomic<std::uint64_t>>(0);
  // Shared because the capture callbacks keep it after this function returns. It refers to the
  // pipeline's own atomics, such as the talk epochs, so the pipeline must outlive the capture.
  auto sink = std::make_shared<FrameSink>(FrameSink{
      clock, p.log, p.wake, sender, progress, stream_lost, resume, last_audio, reader, p.echo,
      p.speaker_audible_ms, p.muted, p.epochs, p.level, p.figures, p.voice_test_log,
      n.devices});

  OpenedMic opened;
  opened.device_name = name;
  opened.speaker_name = speaker_name;
  opened.first_audio_ms = first_audio_ms;
  opened.stream_lost = stream_lost;
  opened.resume = resume;
  opened.last_audio_ms = last_audio;
  opened.reader = reader;
  opened.progress = progress;
  opened.sender = sender;

  if (direct) {
    // Opening takes time, and the user may have muted meanwhile; a held talk key overrides the
    // mute.
    if (p.muted.load() && !p.turn.talk_key_held.load())
      return std::unexpected(OpenFailure{"open_failed", "muted while it opened - not started", MicProblem::MicFailed});
    // Set before the start, so the first packet already has a receiver.
    Result<void> started_ok = direct->set_sink([sink](MicPacket&& packet) {
      mic_frames_in(*sink, std::move(packet.samples), packet.timed, packet.time_ns);
    });
    if (started_ok) started_ok = direct->start();
    if (!started_ok) {
      // `name` is the device's own name here, since a nameless device gets no direct capture. The
      // next open within 60 s therefore matches it and goes to the layer's stream.
      move_to_fallback(context.fallback, name, clock.now_unix_ms());
      return std::unexpected(OpenFailure{"open_failed",
                                         "WASAPI start: " + started_ok.error().message() + " - " + layer + " next",
                                         MicProblem::MicFailed, true});
    }
    p.log.line(fmt::format("[voice] mic open (WASAPI) in {} ms", since_ms(clock, started)));
    opened.capture = std::make_unique<DirectCaptureMic>(std::move(direct));
    return opened;
  }

  using platform::SampleFormat;
  if (config.format == SampleFormat::Unknown)
    return std::unexpected(OpenFailure{"open_failed", std::string(kWrongSampleType), MicProblem::MicFailed});
  // The handler owns a share of the flag, so a late error can still set it after the opened
  // microphone is gone.
  auto on_error = [lost = stream_lost, &wake = p.wake, &log = p.log,
                   &analytics = p.analytics](const platform::StreamError& error) {
    report_input_stream_error(*lost, wake, log, analytics, error);
  };
  Result<std::unique_ptr<platform::AudioStream>> stream = p.audio.open_capture(
      *device, config, capture_data_callback(sink, config.format, config.channels), on_error);
  if (!stream)
    return layer_failure(context, "open_failed", stream.error());
  if (Result<void> played = (*stream)->play(); !played)
    return layer_failure(context, "open_failed", played.error());
  const platform::StreamConfig running = (*stream)->config();
  p.log.line(fmt::format("[voice] mic open ({}) in {} ms", layer, since_ms(clock, started)));
  // Shows what the stream really runs with; a rate of 0 means it didn't say, and the requested
  // format is shown instead.
  p.log.line("[voice] " + stream_config_line("mic", name, running.rate != 0 ? running : config));
  opened.capture = std::make_unique<StreamCaptureMic>(std::move(*stream));
  return opened;
}

}  // namespace lumo::voice::audio
