/*
 * Keeps one microphone capture in step with the mute, the talk key, the settings and the speaker.
 * A pass first acts on stop, mute, setting changes and losses, which may close the capture; only
 * near its end does it open, pause or resume, so a capture closed earlier in a pass can be
 * reopened in that same pass. The voice's turn flags are shared atomics, and the code that swaps
 * the hold flag from true to false is the one that posts the turn's end. Passes run one after
 * another on a single thread, while the audio goes from the capture to a worker that is joined on
 * release.
 */
#include "voice/audio/MicPipeline.h"

#include "base/Channel.h"
#include "base/Text.h"

#include <fmt/format.h>

#include <algorithm>

namespace lumo::voice::audio {

namespace {


// Takes the count before the failure is added: 0 waits 1000 ms, 2 waits 5000 ms, and 4 or more
// stay at 30000 ms, which also keeps the index inside the table.
std::uint64_t backoff_ms(std::uint32_t attempts) { return kMicBackoffMs[std::min<std::uint32_t>(attempts, 4)]; }

void clear_bits(std::atomic<std::uint8_t>& flags, std::uint8_t bits) {
  flags.fetch_and(static_cast<std::uint8_t>(~bits));
}

}  // namespace

// The hold flag is looked at only after an activity was delivered. With none waiting, an open turn
// stays open, so callers that must end it swap the flag again themselves.
void flush_activity_events(VoiceActivity& voice, TurnFlags& flags, std::uint8_t patience) {
  while (voice.deliver_next_activity()) {
    if (flags.hold.exchange(false)) {
      voice.post_activity_end();
      voice.close_gate_stats("release", patience);
      clear_bits(flags.activity, live::kActivityOpenAtVoice);
    }
  }
}

MicPipeline::MicPipeline(MicPipelineContext& context)
    : m_context(context),
      m_open{context, m_fallback, m_status, m_late_direct_opens} {
  context.shared.live_pipelines.fetch_add(1);
  clear_bits(context.turn.activity, live::kActivityOpenAtVoice | live::kSpeechOpenInTalkSlot);
  // This pipeline's own number: a counter at 4 makes it 5. If another pipeline starts before this
  // one has ended, the counter reads 6, and release_all then leaves the shared activity bits to
  // the newer one.
  m_generation = context.shared.generation.fetch_add(1) + 1;
  // Made once and let go: this loads the voice activity model before the first turn needs it.
  (void)context.neighbours.workers.new_gate_state();
  // The counters start at their present values, so the first pass doesn't take settings made
  // before the start for a change.
  m_seen_counter = context.run.settings_counter();
  m_seen_counter_speaker = m_seen_counter;
  m_seen_speaker_generation = context.neighbours.speaker.speaker_generation();
}

MicPipeline::~MicPipeline() {
  // After a normal stop run_pass has already released everything; a second release would lower
  // live_pipelines twice.
  if (!m_stopped) release_all();
}

bool MicPipeline::capture_direct() const { return m_mic && m_mic->capture->kind() == MicCapture::Kind::Direct; }

bool MicPipeline::block_since(std::uint64_t start_ms) const {
  if (!m_mic) return false;
  // A last-audio time of 0 stands for no block yet, so it doesn't count even for a start of 0.
  const std::uint64_t last = m_mic->last_audio_ms->load();
  return last != 0 && last >= start_ms;
}

void MicPipeline::release_all() {
  m_stopped = true;
  // Closing the capture destroys m_mic, so the sender is copied first; without the copy the queue
  // couldn't be closed afterwards and the join below could wait for ever.
  std::shared_ptr<BlockSender> sender = m_mic ? m_mic->sender : nullptr;
  close_capture();
  // The capture has stopped: its worker's queue closes, and the worker ends once it has handled
  // what is queued. It uses the voice's objects, so the pipeline doesn't end before it.
  if (sender) sender->queue().close();
  sender.reset();
  join_workers(m_worker);
  for (std::thread& late : m_late_direct_opens)
    if (late.joinable()) late.join();
  m_late_direct_opens.clear();
  m_context.flag_a.store(false);
  m_context.level.store(0);
  if (m_context.shared.generation.load() == m_generation)
    clear_bits(m_context.turn.activity, live::kActivityOpenAtVoice | live::kSpeechOpenInTalkSlot);
  m_worker = {};
  // Lowered last, so the count still includes this pipeline while its worker and late opens are
  // being joined.
  m_context.shared.live_pipelines.fetch_sub(1);
}

// Leaves the worker slot and the mid-turn watch alone, so a turn kept by end_or_keep_activity
// outlives the capture.
void MicPipeline::close_capture() {
  m_mic.reset();
  m_paused = false;
  m_first_audio.on = false;
  m_context.flag_a.store(false);
  m_context.level.store(0);
}

void MicPipeline::end_activity() {
  TurnFlags& turn = m_context.turn;
  flush_activity_events(m_context.voice, turn, m_context.pause_wait.load());
  // Still true when no finished activity was waiting, since the flush then leaves the turn open.
  if (turn.hold.exchange(false)) {
    m_context.voice.post_activity_end();
    m_context.voice.close_gate_stats("other", m_context.pause_wait.load());
    clear_bits(turn.activity, live::kActivityOpenAtVoice);
  }
}

// Has to run before close_capture, because it keeps the turn only while m_mic is there and
// running. The watch keeps its first start: after losses at 1000 and 1300 ms the turn still ends
// once 1500 ms has passed without audio.
void MicPipeline::end_or_keep_activity() {
  if (m_mic && !m_paused && m_context.turn.hold.load()) {
    // The turn stays open across the reopen; the next worker goes on with this gate.
    if (!m_mid_turn.on) m_mid_turn = {true, now_ms()};
    m_worker.kept_gate = m_worker.gate;
    return;
  }
  end_activity();
}

std::optional<std::uint64_t> MicPipeline::run_pass() {
  MicPipelineContext& c = m_context;
  MicNeighbours& n = c.neighbours;

  // 1. Stop.
  if (c.stop.load()) {
    release_all();
    return std::nullopt;
  }

  // 2. Wanted.
  const bool muted_at_start = c.muted.load();
  const bool wanted = !muted_at_start || c.turn.talk_key_held.load();
  if (muted_at_start) {
    // Blocks sent before the mute may still be in the worker's queue, so the pass waits for the
    // worker to handle them before the activity is ended. A worker that is gone can't catch up,
    // and 1500 ms bounds how long the pass is held.
    if (c.voice.activity_events_pending() && m_worker.progress && !m_worker.progress->gone.load()) {
      const base::MonoTime start = c.clock.mono_now();
      while (m_worker.progress->blocks_handled.load() < m_worker.progress->blocks_sent.load()) {
        if (m_worker.progress->gone.load() || c.clock.mono_now() - start >= std::chrono::milliseconds(1500)) {
          c.log.line("[voice] the talk key's release: the mic's worker didn't catch up in 1500 ms");
          break;
        }
        c.clock.sleep_for(std::chrono::milliseconds(2));
      }
    }
    end_activity_on_mute(c.voice, c.turn, c.clock, c.pause_wait.load());
  } else if (m_error_held) {
    // The problem was met while muted and wasn't shown. Clearing the retry time lets step 10 open
    // in this very pass, and a new failure is then told to the user.
    m_error_held = false;
    c.shared.last_mic_problem.store(0);
    m_retry_at = 0;
  }

  // 3. Settings change.
  const std::uint64_t counter = c.run.settings_counter();
  if (counter != m_seen_counter) {
    m_seen_counter = counter;
    // A new setting or device gives the direct capture another chance at once, even within its 60
    // s on the plain stream.
    m_fallback = {};
    c.decisions.forget();
    if (!m_mic) {
      m_retry_at = 0;
    } else {
      const std::optional<std::string> now_chosen = n.devices.chosen_input_device(c.input_device_name);
      if (now_chosen && !m_mic->device_name.empty() && *now_chosen != m_mic->device_name) {
        c.log.line("[voice] the mic moves from " + m_mic->device_name + " to " + *now_chosen);
        end_or_keep_activity();
        close_capture();
      }
    }
  }

  // 4. Speaker change.
  const std::uint64_t speaker_generation = n.speaker.speaker_generation();
  // Has its own copy of the settings counter, because step 3 has already brought m_seen_counter up
  // to date by now.
  if (speaker_generation != m_seen_speaker_generation || counter != m_seen_counter_speaker) {
    m_seen_speaker_generation = speaker_generation;
    m_seen_counter_speaker = counter;
    DirectMic* direct = m_mic ? m_mic->capture->direct() : nullptr;
    if (direct && direct->report().system_aec) {
      const std::string speaker = n.speaker.current_speaker_name();
      Result<bool> hears = direct->set_speaker(speaker);
      if (hears && *hears) {
        std::lock_guard lock(c.device_names.mutex);
        if (!base::equals_ignoring_ascii_case(speaker, c.device_names.speaker)) {
          c.log.line("[voice] the system's echo canceller follows Lumo's speaker to " + speaker);
          c.device_names.speaker = speaker;
        }
      } else {
        c.log.line("[voice] the system's echo canceller is off or can't hear Lumo's speaker " + speaker +
                   " - reopening the mic");
        c.decisions.forget();
        end_or_keep_activity();
        close_capture();
      }
    }
  }

  // 5. Stream lost.
  if (m_mic && m_mic->stream_lost->load()) {
    c.log.line("[voice] the mic stream stopped (device removed, changed or taken) — reopening");
    end_or_keep_activity();
    const std::uint64_t now = now_ms();
    // The times come from the wall clock, which can be set back; the check keeps the unsigned
    // difference from wrapping to a huge value.
    const std::uint64_t open_for = now > m_last_open ? now - m_last_open : 0;
    if (open_for < 10'000)
      note_direct_fallback(*m_mic->capture, m_mic->device_name, m_fallback, now, c.log, c.audio.short_name());
    close_capture();
    c.level.store(0);
    // A loss after 3 s counts against the direct capture and waits for the back-off; one after 7 s
    // counts too but reopens in this pass; one after 10 s or more does neither.
    if (open_for >= 5000) {
      m_attempts = 0;
      m_retry_at = 0;
    } else {
      m_retry_at = now + backoff_ms(m_attempts);
      m_attempts += 1;
    }
  }

  // 6. Mid-turn watch.
  if (m_mid_turn.on) {
    const std::uint64_t now = now_ms();
    if (!wanted || !c.turn.hold.load()) {
      end_activity();
      m_worker.kept_gate = nullptr;
      m_mid_turn.on = false;
    } else if (block_since(m_mid_turn.start_ms)) {
      m_mid_turn.on = false;
    } else if (now > m_mid_turn.start_ms + 500) {
      c.log.line("[voice] no mic audio for 500 ms mid-turn — the turn ends");
      end_activity();
      m_worker.kept_gate = nullptr;
      m_mid_turn.on = false;
    }
  }

  // 7. Not wanted.
  if (!wanted) {
    // Forgetting the back-off lets the next unmute or talk key press open at once.
    if (m_attempts != 0 || m_retry_at != 0) c.shared.last_mic_problem.store(0);
    m_attempts = 0;
    m_retry_at = 0;
    m_mid_turn.on = false;
    if (m_mic && m_paused && now_ms() >= m_paused_at + 30'000) {
      c.log.line("[voice] the mic has been muted 30 s - its stopped stream is released");
      close_capture();
    }
  }

  // 8. Echo setting.
  if (m_mic && !m_paused && wanted && c.echo_on.load() != m_echo_at_open) {
    end_activity();
    m_worker.kept_gate = nullptr;
    close_capture();
    c.flag_a.store(false);
  }

  // 9. First-audio watch.
  if (m_first_audio.on) {
    if (block_since(m_first_audio.start_ms)) {
      m_first_audio.on = false;
    } else if (now_ms() >= m_first_audio.start_ms + m_first_audio_timeout) {
      c.log.line(fmt::format("[voice] the restarted mic delivered nothing in {} ms - opening a new one",
                             m_first_audio_timeout));
      if (m_mic && !m_paused) {
        note_direct_fallback(*m_mic->capture, m_mic->device_name, m_fallback, now_ms(), c.log, c.audio.short_name());
        close_capture();
      }
      m_first_audio.on = false;
    }
  }

  // 10. Open, pause or resume.
  if (!m_mic && wanted) {
    if (now_ms() < m_retry_at) return 80;
    std::uint64_t nap = 0;
    open(muted_at_start, nap);
    if (nap != 0) return nap;
  } else if ((!m_mic || m_paused) && !wanted) {
    if (c.echo_on.load() != 0 && c.silent_mode.load() && !c.run.reply_queue_empty()) c.run.clear_reply_queue();
  } else if (m_mic && !m_paused && !wanted) {
    pause();
  } else if (m_mic && m_paused && wanted) {
    resume();
  }

  // 11. End of pass.
  return end_of_pass();
}

std::uint64_t MicPipeline::end_of_pass() {
  const bool running = m_mic && !m_paused;
  queue_volume_check(m_status, m_context.neighbours, m_context.clock, running);
  if (!m_first_audio.on) return 80;
  const std::uint64_t deadline = m_first_audio.start_ms + m_first_audio_timeout;
  const std::uint64_t now = now_ms();
  const std::uint64_t left = deadline > now ? deadline - now : 0;
  // With a start at 10000 and a time-out of 150, a pass at 10100 naps 50 ms instead of 80, so the
  // deadline is met on time. The floor of 5 ms keeps the loop from spinning when the deadline is
  // near or past.
  return std::clamp<std::uint64_t>(left, 5, 80);
}

// Leaves nap at 0 on success, which sends the pass on to end_of_pass; a failure sets it to 80.
void MicPipeline::open(bool muted_at_start, std::uint64_t& nap) {
  MicPipelineContext& c = m_context;
  std::expected<OpenedMic, OpenFailure> opened = open_microphone(m_open, m_worker);
  if (opened) {
    m_mic = std::move(*opened);
    m_paused = false;
    m_echo_at_open = c.echo_on.load();
    c.shared.last_mic_problem.store(0);
    c.neighbours.reports.mic_opened();
    // m_attempts is not reset here: a microphone that opens but is lost within 5 s each time must
    // go on climbing the back-off, 1000 ms, then 2000 ms.
    m_last_open = now_ms();
    // Only the speaker's copies are refreshed, as this open already used the present speaker.
    // m_seen_counter stays, so a setting changed during the open is still seen by step 3 of the
    // next pass.
    m_seen_counter_speaker = c.run.settings_counter();
    m_seen_speaker_generation = c.neighbours.speaker.speaker_generation();
    m_first_audio_timeout = m_mic->first_audio_ms;
    m_first_audio = {true, m_last_open};
    return;
  }

  const OpenFailure& failure = opened.error();
  // Neither the attempts nor the retry time change and the user isn't told, so the next pass tries
  // the plain stream.
  if (failure.retry_fallback) {
    c.log.line("[voice] the mic didn't open: " + failure.text);
    c.neighbours.reports.report_mic_open("open_failed");
    nap = 80;
    return;
  }

  c.neighbours.reports.report_mic_open(failure.code);
  if (failure.code == "open_failed") c.log.line("[voice] the mic didn't open: " + failure.text);
  // Muted when the pass began, or while it opened: the problem waits for the unmute, which retries
  // at once instead of showing it.
  if (muted_at_start || c.muted.load()) {
    m_error_held = true;
  } else {
    // Shifted by one because 0 means no problem. The exchange tells a problem once however many
    // retries repeat it; a success stores 0, so the same problem is told again later.
    const std::uint8_t shown = static_cast<std::uint8_t>(failure.problem) + 1;
    if (c.shared.last_mic_problem.exchange(shown) != shown) {
      const std::string_view sentence = mic_problem_text(failure.problem);
      c.log.line("[voice] " + std::string(sentence));
      c.neighbours.reports.emit_voice_error(sentence);
    }
  }
  const std::uint32_t before = m_attempts;
  m_attempts += 1;
  const bool long_wait = failure.problem == MicProblem::NoMicrophone || failure.problem == MicProblem::MicBlocked;
  // These two problems wait 30 s from the first failure on, but a settings or device change in
  // step 3 cuts the wait short.
  m_retry_at = now_ms() + (long_wait ? 30'000 : backoff_ms(before));
  nap = 80;
}

void MicPipeline::pause() {
  MicPipelineContext& c = m_context;
  TurnFlags& turn = c.turn;
  flush_activity_events(c.voice, turn, c.pause_wait.load());
  if (turn.hold.exchange(false)) {
    c.voice.post_activity_end();
    c.voice.close_gate_stats(turn_end_reason(turn, c.clock), c.pause_wait.load());
    clear_bits(turn.activity, live::kActivityOpenAtVoice);
  }
  m_worker.kept_gate = nullptr;
  if (Result<void> paused = m_mic->capture->pause(); paused) {
    m_paused = true;
    m_paused_at = now_ms();
    if (m_echo_at_open != 0) c.log.line("[voice] mic stopped: " + c.neighbours.speaker.preroll_status_line());
    // Lowers the echo reference's reader count while the capture rests; resume raises it again.
    if (m_mic->reader) m_mic->reader->set_paused(true);
    if (m_worker.gate) c.neighbours.workers.reset_speech_gate(*m_worker.gate);
    log_voice_test_close();
  } else {
    c.log.line("[voice] the mic stream didn't stop (" + paused.error().message() + ") - closing it");
    close_capture();
    log_voice_test_close();
  }
  c.flag_a.store(false);
  c.level.store(0);
  m_first_audio.on = false;
  m_mid_turn.on = false;
}

void MicPipeline::log_voice_test_close() {
  MicPipelineContext& c = m_context;
  if (!c.voice_test_log) return;
  // Taking the counters zeroes them even when the fate is 0 and nothing is logged; the peak is
  // then left as it is.
  const VoiceTestCounters counters = c.neighbours.workers.take_voice_test_counters();
  if (counters.fate == 0) return;
  const std::uint32_t peak = c.figures.peak_level.exchange(0);
  // The peak is held in thousandths: 437 is logged as 0.437.
  c.log.line(fmt::format("[voice-test] mic closed after {} more blocks ({} gate events, loudest {:.3f}) of fate {} "
                         "(1 sent · 2 kept · 3 dropped)",
                         counters.blocks, counters.gate_events, peak / 1000.0, counters.fate));
}

void MicPipeline::resume() {
  MicPipelineContext& c = m_context;
  const base::MonoTime started = c.clock.mono_now();
  const auto clock_ns = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(started.time_since_epoch()).count());
  // The marks are set before the start, so the first block can't arrive ahead of them, and resumed
  // comes last, so whoever reads 1 there also sees the new cut. The cut is at least 1, which keeps
  // it apart from 0.
  m_mic->resume->first_arrival_ms.store(0);
  m_mic->resume->cut_ns.store(std::max<std::uint64_t>(clock_ns, 1));
  m_mic->resume->resumed.store(1);
  if (Result<void> started_ok = m_mic->capture->start(); started_ok) {
    if (m_mic->reader) m_mic->reader->set_paused(false);
    const std::string what = capture_direct() ? std::string("WASAPI") : std::string(c.audio.short_name());
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(c.clock.mono_now() - started).count();
    c.log.line(fmt::format("[voice] mic resumed ({}) in {} ms", what, ms));
    m_paused = false;
    m_first_audio = {true, now_ms()};
  } else {
    c.log.line("[voice] the stopped mic didn't start again (" + started_ok.error().message() + ") - opening a new one");
    // The pass has already gone by its opening branch, so the new capture is opened by the next
    // pass.
    close_capture();
  }
}

void mic_pipeline_thread(MicPipelineContext& context) {
  MicPipeline pipeline(context);
  while (std::optional<std::uint64_t> nap = pipeline.run_pass()) wait_for_mic_wake(context.wake, context.clock, *nap);
}

}  // namespace lumo::voice::audio
