// The Linux body of the layer's streams: one pa_stream each, opened in the caller's format (the
// server converts), with buffer sizes from the period (a playback stream queues 80 ms at least),
// callbacks on the main loop's thread.
#include "platform/detail/PulseLoop.h"

#include <algorithm>
#include <ctime>

namespace lumo::platform::detail {

namespace {

// Seconds are widened to 64 bits before the multiplication: 2 s and 5 ns give 2,000,000,005.
std::uint64_t monotonic_ns() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000ULL + static_cast<std::uint64_t>(now.tv_nsec);
}

// Built in two steps: the constructor only stores its arguments, and open() must succeed before
// play() or pause(), which use m_stream without a null check. The server's callbacks hold a raw
// `this`, so the object must stay at one address until the destructor has cleared them.
class PulseStream final : public AudioStream {
 public:
  PulseStream(std::shared_ptr<PulseLoop> loop, const AudioDevice& device, const StreamConfig& config,
              CaptureCallback capture, PlaybackCallback playback, StreamErrorCallback error)
      : m_loop(std::move(loop)),
        m_device(device),
        m_config(config),
        m_capture(std::move(capture)),
        m_playback(std::move(playback)),
        m_error(std::move(error)) {}

  // Also cleans up after an open() that failed part way: m_stream is null if it failed before the
  // stream was made, and otherwise may be in any state.
  ~PulseStream() override {
    PulseLoop::Lock lock(*m_loop);
    if (!m_stream) return;
    // Callbacks run only on the loop's thread under this lock: once they are cleared here, none
    // runs again.
    pulse().stream_set_state_callback(m_stream, nullptr, nullptr);
    pulse().stream_set_read_callback(m_stream, nullptr, nullptr);
    pulse().stream_set_write_callback(m_stream, nullptr, nullptr);
    pulse().stream_set_underflow_callback(m_stream, nullptr, nullptr);
    pulse().stream_set_overflow_callback(m_stream, nullptr, nullptr);
    // A fill that has not run yet still holds `this`, so its event goes before the object does.
    if (m_fill) m_loop->api()->defer_free(m_fill);
    // Only a stream still connecting or ready is disconnected; the reference is given up in every
    // state.
    if (PA_STREAM_IS_GOOD(pulse().stream_get_state(m_stream))) pulse().stream_disconnect(m_stream);
    pulse().stream_unref(m_stream);
  }

  // Checks the format without the lock, then makes the stream, installs its callbacks, connects
  // and waits for the server's verdict. A non-empty m_capture makes it a recording stream,
  // anything else a playback stream. On failure m_stream is left for the destructor to release.
  [[nodiscard]] Result<void> open() {
    std::optional<pa_sample_format_t> format = pulse_format_of(m_config.format);
    if (!format)
      return Error("Can't open a stream on " + m_device.id + " in the sample format " +
                   std::string(sample_format_word(m_config.format)) + ": the sound server does not offer it.");
    pa_sample_spec spec{*format, m_config.rate, static_cast<std::uint8_t>(m_config.channels)};
    if (!pulse().sample_spec_valid(&spec))
      return Error("Can't open a stream on " + m_device.id + " at " + std::to_string(m_config.rate) + " Hz with " +
                   std::to_string(m_config.channels) + " channels: the sound server refuses that format.");
    pa_channel_map map{};
    pulse().channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);
    m_frame_bytes = pulse().frame_size(&spec);
    m_sample_bytes = pulse().sample_size(&spec);
    // A period of 0 asks for the default. The multiplication comes before the division so that
    // whole milliseconds do not round to nothing.
    std::uint32_t period =
        m_config.period_frames ? m_config.period_frames : m_config.rate * PulseLoop::k_default_period_ms / 1000;
    auto period_bytes = static_cast<std::uint32_t>(period * m_frame_bytes);

    PulseLoop::Lock lock(*m_loop);
    // The wait below needs the loop's thread to deliver the state change; waiting on that very
    // thread would block it.
    if (m_loop->in_loop_thread()) return Error("Can't open a stream from the sound server's own thread.");
    bool capture = static_cast<bool>(m_capture);
    m_stream =
        pulse().stream_new(m_loop->context(), capture ? "Lumo microphone" : "Lumo speaker", &spec, &map);
    if (!m_stream) return m_loop->last_error("Can't make a stream on " + m_device.id);
    // Installed before connecting, so that no state change is missed: on_state() signals the loop
    // while open() waits.
    pulse().stream_set_state_callback(
        m_stream, [](pa_stream*, void* self) { static_cast<PulseStream*>(self)->on_state(); }, this);
    pulse().stream_set_overflow_callback(
        m_stream, [](pa_stream*, void* self) { static_cast<PulseStream*>(self)->on_xrun("overrun"); }, this);
    pa_buffer_attr attr{};
    // All bits set leaves a field to the server's default. Each direction below then sets only the
    // fields that apply to it.
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = static_cast<std::uint32_t>(-1);
    attr.prebuf = static_cast<std::uint32_t>(-1);
    attr.minreq = static_cast<std::uint32_t>(-1);
    attr.fragsize = static_cast<std::uint32_t>(-1);
    // START_CORKED: the stream starts paused. DONT_MOVE: a stream whose device goes is ended, not
    // moved to another device behind the caller's back.
    auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY |
                                                PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE |
                                                PA_STREAM_DONT_MOVE);
    int connected = 0;
    if (capture) {
      attr.fragsize = period_bytes;
      pulse().stream_set_read_callback(
          m_stream,
          [](pa_stream*, std::size_t, void* self) { static_cast<PulseStream*>(self)->on_readable(); }, this);
      connected = pulse().stream_connect_record(m_stream, m_device.id.c_str(), &attr, flags);
    } else {
      const auto queue_bytes =
          static_cast<std::uint32_t>(m_config.rate * PulseLoop::k_playback_queue_ms / 1000 * m_frame_bytes);
      // At 48,000 Hz with 4-byte frames, 80 ms is 15,360 bytes. A period of 480 frames (1,920
      // bytes) gets that floor, while one of 2,400 frames (9,600 bytes) gets two periods, 19,200.
      attr.tlength = std::max(2 * period_bytes, queue_bytes);
      attr.minreq = period_bytes;
      pulse().stream_set_write_callback(
          m_stream,
          [](pa_stream*, std::size_t bytes, void* self) {
            static_cast<PulseStream*>(self)->on_writable(bytes);
          },
          this);
      pulse().stream_set_underflow_callback(
          m_stream, [](pa_stream*, void* self) { static_cast<PulseStream*>(self)->on_xrun("underrun"); },
          this);
      connected =
          pulse().stream_connect_playback(m_stream, m_device.id.c_str(), &attr, flags, nullptr, nullptr);
    }
    std::string what = std::string(capture ? "Can't open the microphone " : "Can't open the speaker ") + m_device.id;
    if (connected < 0) return m_loop->last_error(what);
    // Waits for any state but CREATING, not for READY, so that a refused connection ends the wait
    // at once instead of running into the time limit.
    TRY(m_loop->wait_until([&] { return pulse().stream_get_state(m_stream) != PA_STREAM_CREATING; },
                           PulseLoop::k_answer_limit, what + ": the sound server did not answer"));
    if (pulse().stream_get_state(m_stream) != PA_STREAM_READY) return m_loop->last_error(what);
    // From here on_state() reports a loss through m_error; until now a failure is reported by
    // open()'s result alone.
    m_ready = true;
    // The server may grant other sizes than those asked for, and config() must report the granted
    // period: 1,764 bytes of 4-byte frames become 441 frames.
    if (const pa_buffer_attr* got = pulse().stream_get_buffer_attr(m_stream)) {
      std::uint32_t bytes = capture ? got->fragsize : got->minreq;
      if (bytes != static_cast<std::uint32_t>(-1) && m_frame_bytes)
        m_config.period_frames = static_cast<std::uint32_t>(bytes / m_frame_bytes);
    }
    // Reached with 0 when the caller left the period open and the server gave no usable size.
    if (!m_config.period_frames) m_config.period_frames = period;
    return {};
  }

  [[nodiscard]] Result<void> play() override { return set_playing(true); }
  [[nodiscard]] Result<void> pause() override { return set_playing(false); }
  StreamConfig config() const override { return m_config; }

  std::uint64_t latency_ns() const override {
    PulseLoop::Lock lock(*m_loop);
    return current_latency_ns();
  }

 private:
  // Expects the loop's lock to be held, as it is in the callbacks; latency_ns() is the variant
  // that takes it. Returns 0 when there is no stream, no timing information yet or a negative
  // latency. 1,500 microseconds become 1,500,000 ns.
  std::uint64_t current_latency_ns() const {
    pa_usec_t usec = 0;
    int negative = 0;
    if (!m_stream || pulse().stream_get_latency(m_stream, &usec, &negative) < 0 || negative) return 0;
    return usec * 1000;
  }

  Result<void> set_playing(bool playing) {
    PulseLoop::Lock lock(*m_loop);
    if (!PA_STREAM_IS_GOOD(pulse().stream_get_state(m_stream)))
      return Error("The stream on " + m_device.id + " has ended.", base::ErrorKind::NotFound);
    // Set before the fill and the cork request: on_writable() writes nothing while this is false,
    // and after a pause no more captured data is delivered even if the server still sends some.
    m_playing = playing;
    // A paused playback stream left the server's requests unanswered: fill what it can take now,
    // or it would wait for a request that never comes. The fill runs on the loop's thread like
    // every other callback: the first callback is where callers raise their thread to real-time,
    // and a fill on the caller's thread would raise the caller's instead.
    if (playing && m_playback) {
      // A non-null m_fill means a fill is already pending, so repeated play() calls queue just
      // one.
      if (m_loop->in_loop_thread()) fill_writable();
      else if (!m_fill) m_fill = m_loop->api()->defer_new(m_loop->api(), on_fill, this);
    }
    // The answer's callback signals the loop, which wakes the thread waiting in finish().
    pa_operation* operation = pulse().stream_cork(
        m_stream, playing ? 0 : 1,
        [](pa_stream*, int, void* loop) { static_cast<PulseLoop*>(loop)->signal(); }, m_loop.get());
    if (m_loop->in_loop_thread()) {
      // On the loop's own thread the answer can't be waited for; the request is already sent.
      if (operation) pulse().operation_unref(operation);
      return {};
    }
    return m_loop->finish(operation, playing ? "Starting the stream on " + m_device.id
                                             : "Pausing the stream on " + m_device.id);
  }

  // Signals on every change, since open() may be waiting for it, and then reports a loss at most
  // once: m_lost stops a second report when the stream passes through several ended states.
  void on_state() {
    m_loop->signal();
    pa_stream_state_t state = pulse().stream_get_state(m_stream);
    if (!m_ready || m_lost || PA_STREAM_IS_GOOD(state)) return;
    m_lost = true;
    std::string text = "the sound server ended the stream on " + m_device.id + ": " +
                       pulse().strerror(pulse().context_errno(m_loop->context()));
    if (m_error) m_error(StreamError{StreamErrorKind::DeviceLost, text});
  }

  void on_xrun(const char* what) {
    if (m_error) m_error(StreamError{StreamErrorKind::Underrun, std::string("buffer ") + what + " on " + m_device.id});
  }

  // Drains everything queued instead of trusting one callback to mean one fragment.
  void on_readable() {
    while (pulse().stream_readable_size(m_stream) > 0) {
      const void* data = nullptr;
      std::size_t bytes = 0;
      // Zero bytes means the queue is empty, so there is nothing to drop.
      if (pulse().stream_peek(m_stream, &data, &bytes) < 0 || bytes == 0) return;
      // A hole (data null) is a gap in the recording; nothing is delivered for it.
      if (data && m_playing) {
        std::uint64_t now = monotonic_ns();
        std::uint64_t latency = current_latency_ns();
        // The data was recorded one latency ago: now 5,000,000 and latency 2,000,000 give
        // 3,000,000. The test keeps the unsigned subtraction from wrapping.
        StreamTime time{now, latency < now ? now - latency : now};
        // The length counts samples, not frames: 1,920 bytes of 16-bit stereo are 960. The data
        // belongs to the stream and is valid only until the drop below.
        AudioBuffer buffer{const_cast<void*>(data), bytes / m_sample_bytes, m_config.format};
        m_capture(buffer, time);
      }
      // Holes and data arriving while paused are dropped too; otherwise the next peek would return
      // the same fragment and the loop would not end.
      pulse().stream_drop(m_stream);
    }
  }

  static void on_fill(pa_mainloop_api* api, pa_defer_event* event, void* self) {
    auto* stream = static_cast<PulseStream*>(self);
    // A deferred event fires on every turn of the loop until freed, so it is freed at once to run
    // a single time. Clearing m_fill keeps the destructor from freeing it again.
    api->defer_free(event);
    stream->m_fill = nullptr;
    stream->fill_writable();
  }

  void fill_writable() {
    std::size_t writable = pulse().stream_writable_size(m_stream);
    // The largest size_t value is the server library's error mark, not a size.
    if (writable != static_cast<std::size_t>(-1) && writable > 0) on_writable(writable);
  }

  void on_writable(std::size_t bytes) {
    if (!m_playing) return;
    while (bytes >= m_frame_bytes) {
      void* data = nullptr;
      // In: the size wished for. Out: the size of the buffer obtained, which may differ, hence the
      // loop and the limit below.
      std::size_t chunk = bytes;
      if (pulse().stream_begin_write(m_stream, &data, &chunk) < 0 || !data) return;
      // Cut to whole frames: 1,001 bytes of 4-byte frames become 1,000.
      chunk = std::min(chunk, bytes) / m_frame_bytes * m_frame_bytes;
      if (chunk == 0) {
        // A begun write must be either written or cancelled.
        pulse().stream_cancel_write(m_stream);
        return;
      }
      std::uint64_t now = monotonic_ns();
      // What is written now is heard after everything already queued, so the latency is added.
      StreamTime time{now, now + current_latency_ns()};
      AudioBuffer buffer{data, chunk / m_sample_bytes, m_config.format};
      m_playback(buffer, time);
      // No free callback is passed, because the memory came from stream_begin_write and belongs to
      // the stream.
      if (pulse().stream_write(m_stream, data, chunk, nullptr, 0, PA_SEEK_RELATIVE) < 0) return;
      bytes -= chunk;
    }
  }

  std::shared_ptr<PulseLoop> m_loop;
  AudioDevice m_device;
  // The caller's settings, except that open() replaces period_frames with the period in force.
  StreamConfig m_config;
  CaptureCallback m_capture;
  PlaybackCallback m_playback;
  StreamErrorCallback m_error;
  pa_stream* m_stream = nullptr;
  // Both sizes stay 0 until open() has a valid format; the callbacks divide by them and are
  // installed only after that.
  std::size_t m_frame_bytes = 0;
  std::size_t m_sample_bytes = 0;
  // Guarded by the main loop's lock.
  bool m_ready = false;
  bool m_playing = false;
  bool m_lost = false;
  // The pending first fill after play(), run on the loop's thread.
  pa_defer_event* m_fill = nullptr;
};

}  // namespace

// If open() fails, the error is returned and the stream's destructor releases whatever was made.
Result<std::unique_ptr<AudioStream>> open_pulse_stream(std::shared_ptr<PulseLoop> loop, const AudioDevice& device,
                                                       const StreamConfig& config, CaptureCallback capture,
                                                       PlaybackCallback playback, StreamErrorCallback error) {
  auto stream = std::make_unique<PulseStream>(std::move(loop), device, config, std::move(capture), std::move(playback),
                                              std::move(error));
  TRY(stream->open());
  return std::unique_ptr<AudioStream>(std::move(stream));
}

}  // namespace lumo::platform::detail
