/*
 * Captures the microphone on a dedicated thread that alone touches the stream; other threads reach
 * it through a request channel. direct_open starts the thread, which applies the open policy,
 * opens the stream, answers once with a report or an error text, and then serves requests until
 * Shutdown. Audio packets, device notices and stream errors enter the same channel as the handle's
 * calls, so they are handled one at a time and the loop's state needs no lock. A lost stream is
 * signalled by setting stream_lost and waking the mic thread; aec_off tells that the canceller was
 * the cause.
 */
#include "voice/audio/DirectCapture.h"

#include "base/Channel.h"
#include "base/Text.h"
#include "base/Thread.h"
#include "platform/AudioSamples.h"
#include "voice/audio/CaptureStream.h"
#include "voice/audio/MicWake.h"

#include <system_error>
#include <utility>
#include <variant>

namespace lumo::voice::audio {

// The value is copied out under the lock, so nothing refers to the map once another thread may
// clear it.
std::optional<std::uint8_t> DirectDecisions::find(const std::string& key) const {
  std::lock_guard lock(m_mutex);
  auto it = m_decisions.find(key);
  if (it == m_decisions.end()) return std::nullopt;
  return it->second;
}

void DirectDecisions::remember(const std::string& key, std::uint8_t decision) {
  std::lock_guard lock(m_mutex);
  m_decisions[key] = decision;
}

void DirectDecisions::forget() {
  std::lock_guard lock(m_mutex);
  m_decisions.clear();
}

// Tries the system canceller first, then RAW, and otherwise refuses. Each outcome is remembered
// under the device combination, so a later open can skip a canceller that was not there before.
DirectChoice choose_direct_open(const DirectOpenFacts& facts, DirectDecisions& decisions) {
  DirectChoice choice;
  DirectOpenReport& report = choice.report;
  // Lower case makes ids that differ only in ASCII case share one entry, and a missing id counts
  // as an empty one: capture "Mic", speaker "Spk" and no communications default give "mic|spk|".
  const std::string key =
      base::ascii_lower(facts.capture_id + "|" + facts.render_id.value_or("") + "|" + facts.comm_default.value_or(""));
  const std::optional<std::uint8_t> cached = decisions.find(key);
  report.decided_earlier = cached.has_value();
  report.raw_supported = facts.raw_supported;
  if (facts.render_id && !facts.render_id->empty() && facts.comm_default)
    report.speaker_is_comm_default = base::equals_ignoring_ascii_case(*facts.render_id, *facts.comm_default);

  const bool old_build = facts.os_build && *facts.os_build < 22000;
  bool try_communications = true;
  // Only an earlier 1 or 2 skips the canceller, and it does so even if the canceller has since
  // appeared, until forget() empties the map. An earlier 0 is checked against the facts again,
  // because the canceller may have gone.
  if ((cached && (*cached == 1 || *cached == 2)) || old_build) {
    // Without a cached decision this branch is reached only through old_build, which implies that
    // os_build has a value, so the dereference is valid.
    report.note = cached ? std::string("decided at an earlier open")
                         : "Windows build " + std::to_string(*facts.os_build) + " can't confirm it";
    try_communications = false;
  }

  if (try_communications) {
    // This sound server lists no capture effects; its echo-cancelling source is the one effect it
    // can vouch for, and that source always cancels against its own sink.
    report.effects_listed = facts.system_canceller;
    report.aec_present = facts.system_canceller;
    report.aec_on = facts.system_canceller;
    if (facts.system_canceller) report.effects_on = {"AEC"};
    if (report.aec_on) {
      report.category = 0;
      report.system_aec = true;
      decisions.remember(key, 0);
      return choice;
    }
    report.note = report.effects_listed ? "no AEC effect on" : "no effects list";
  }

  if (report.raw_supported) {
    report.category = 1;
    choice.raw = true;
    decisions.remember(key, 1);
    return choice;
  }
  // With no canceller, no RAW and nothing cached, the refusal reads "no effects list; RAW not
  // supported - Default processing". The next open of the same devices finds the 2 and starts its
  // text with "decided at an earlier open" instead.
  decisions.remember(key, 2);
  choice.refusal = report.note.value_or("") + "; RAW not supported - Default processing";
  return choice;
}

namespace detail {

// One message to the capture thread; kind decides which other fields count. Start and Stop must
// carry reply, and SetSpeaker must carry speaker_reply, because the loop dereferences them without
// a check.
struct Request {
  enum class Kind { SetSink, Start, Stop, SetSpeaker, EffectsChanged, Shutdown, Packet, StreamFailed };
  Kind kind = Kind::Shutdown;
  PacketConsumer consumer;
  std::shared_ptr<base::Channel<Result<void>>> reply;
  std::shared_ptr<base::Channel<bool>> speaker_reply;
  std::string text;
  MicPacket packet;
};

using OpenAnswer = std::variant<DirectOpenReport, std::string>;

// What the handle shares with its thread. The thread gets copies of the two shared pointers but
// never this struct: if it held the last reference, it would destroy its own joinable std::thread,
// which terminates the program. For the same reason the thread member must be joined or moved away
// before this struct goes.
struct DirectThread {
  base::Clock& clock;
  std::shared_ptr<base::Channel<Request>> requests = std::make_shared<base::Channel<Request>>();
  std::shared_ptr<std::atomic<bool>> aec_off = std::make_shared<std::atomic<bool>>(false);
  std::thread thread;

  explicit DirectThread(base::Clock& c) : clock(c) {}
};

}  // namespace detail

namespace {

using detail::Request;
using Kind = detail::Request::Kind;

// needs holds references, so the audio system, log, wake and decisions must outlive the thread.
// The channels and flags are shared, so either side may let go of them first.
struct ThreadArgs {
  DirectOpenNeeds needs;
  platform::AudioDevice device;
  std::optional<std::string> render_id;
  std::shared_ptr<std::atomic<bool>> stream_lost;
  std::shared_ptr<base::Channel<Request>> requests;
  std::shared_ptr<base::Channel<detail::OpenAnswer>> answer;
  std::shared_ptr<std::atomic<bool>> aec_off;
};

void post(base::Channel<Request>& requests, Request request) {
  // best effort: a thread that has ended has nobody left to tell
  (void)requests.try_send(std::move(request));
}

void capture_thread(ThreadArgs args) {
  base::Logger& log = args.needs.log;
  platform::AudioSystem& audio = args.needs.audio;
  auto& requests = args.requests;

  // The OS build, the communications default and RAW support stay unset, so from here the policy
  // either takes the system canceller or refuses.
  DirectOpenFacts facts;
  facts.capture_id = args.device.id;
  facts.render_id = args.render_id;
  facts.system_canceller = audio.is_system_echo_canceller(args.device.id);
  DirectChoice choice = choose_direct_open(facts, args.needs.decisions);
  if (choice.refusal) {
    (void)args.answer->try_send(*choice.refusal);  // nobody waits when the opener gave up
    requests->close();
    return;
  }

  std::unique_ptr<platform::AudioStream> stream;
  {
    Result<platform::StreamConfig> config = audio.default_config(args.device);
    std::string failure;
    if (!config) {
      // A zero rate or channel count is turned away before the open; the rate is also the divisor
      // for period_ms below.
      failure = "Initialize(Communications): " + config.error().message();
    } else if (config->format == platform::SampleFormat::Unknown || config->channels == 0 || config->rate == 0) {
      failure = "a mix format Lumo can't read (" + std::string(platform::sample_format_word(config->format)) + ", " +
                std::to_string(config->channels) + " ch)";
    } else {
      const std::uint16_t channels = config->channels;
      // The callbacks capture the channel by value and only queue messages. The samples are mixed
      // down into the packet's own vector first, so nothing queued refers to the layer's buffer.
      auto data = [requests, channels](const platform::AudioBuffer& buffer, const platform::StreamTime& time) {
        Request packet;
        packet.kind = Kind::Packet;
        packet.packet.samples = platform::downmix_to_mono(buffer, channels);
        packet.packet.timed = time.buffer_ns != 0;
        // A buffer time of 0 means the layer gave none, so it becomes kUnknownTime rather than a
        // real time of zero.
        packet.packet.time_ns = time.buffer_ns != 0 ? time.buffer_ns : kUnknownTime;
        post(*requests, std::move(packet));
      };
      auto error = [requests](const platform::StreamError& error) {
        // These two kinds are not treated as the end of the stream, so they are dropped here.
        if (error.kind == platform::StreamErrorKind::Underrun || error.kind == platform::StreamErrorKind::RealtimeRefused)
          return;
        Request failed;
        failed.kind = Kind::StreamFailed;
        failed.text = error.text;
        post(*requests, std::move(failed));
      };
      Result<std::unique_ptr<platform::AudioStream>> opened = audio.open_capture(args.device, *config, data, error);
      if (!opened) {
        failure = "Initialize(Communications): " + opened.error().message();
      } else {
        stream = std::move(*opened);
        choice.report.channels = config->channels;
        choice.report.sample_rate = config->rate;
        const std::uint32_t period = stream->config().period_frames;
        // For example, 480 frames at 48000 Hz give 10.0 ms; a period of 0 frames is reported as 0.
        choice.report.period_ms = period != 0 ? period * 1000.0 / config->rate : 0.0;
      }
    }
    if (!stream) {
      (void)args.answer->try_send(failure);  // nobody waits when the opener gave up
      requests->close();
      return;
    }
  }

  // The opener closes this channel when it gives up, so a failed send means no handle will ever
  // exist, and the stream is released by returning.
  if (args.answer->try_send(choice.report) != base::SendResult::Sent) {
    requests->close();
    return;
  }

  bool watch_aec = choice.report.system_aec;
  std::unique_ptr<platform::AudioDeviceWatch> watch;
  if (watch_aec) {
    Result<std::unique_ptr<platform::AudioDeviceWatch>> watching =
        audio.watch_devices([requests](platform::AudioDeviceNotice notice, std::string_view) {
          // The notice only queues a check. The canceller itself is looked up on the capture
          // thread, where the stream can be stopped in the same step.
          if (notice == platform::AudioDeviceNotice::List || notice == platform::AudioDeviceNotice::DeviceProperty) {
            Request changed;
            changed.kind = Kind::EffectsChanged;
            post(*requests, std::move(changed));
          }
        });
    // without notices the stream's own loss still tells the pipeline when the canceller goes
    if (watching) watch = std::move(*watching);
  }

  PacketConsumer consumer;
  bool running = false;
  // The pipeline is told once the stream is paused, so what it does on hearing it (a reopen, a
  // look at the device) finds the stream stopped.
  auto stream_stopped = [&](const std::string& why) {
    log.line("[voice] the WASAPI mic stream stopped: " + why);
    (void)stream->pause();  // best effort: the stream is being given up
    running = false;
    // The flag is set before the wake, so the woken thread finds it already true.
    args.stream_lost->store(true);
    wake_mic_thread(args.needs.wake);
  };
  auto canceller_on = [&] { return audio.is_system_echo_canceller(args.device.id); };

  while (true) {
    std::optional<Request> request = requests->recv();
    if (!request) break;
    if (request->kind == Kind::Shutdown) break;
    switch (request->kind) {
      case Kind::SetSink:
        consumer = std::move(request->consumer);
        break;
      case Kind::Start: {
        Result<void> answer;
        // Starting a running stream succeeds without touching it. Otherwise the canceller is
        // looked up again, since it may have gone between the open and this call; the caller then
        // learns of it from the error and aec_off, and stream_lost stays unset.
        if (!running) {
          if (watch_aec && !canceller_on()) {
            args.needs.decisions.forget();
            args.aec_off->store(true);
            answer = Error("The system's echo canceller is off now");
          } else if (Result<void> played = stream->play(); !played) {
            answer = played.error().with_context("Start");
          } else {
            running = true;
          }
        }
        (void)request->reply->try_send(std::move(answer));  // a reply nobody waits for is dropped
        break;
      }
      case Kind::Stop: {
        Result<void> answer;
        if (Result<void> paused = stream->pause(); !paused) answer = paused.error().with_context("Stop");
        // Cleared even when the pause failed, so packets that still arrive are dropped.
        running = false;
        (void)request->reply->try_send(std::move(answer));  // a reply nobody waits for is dropped
        break;
      }
      case Kind::SetSpeaker: {
        // The sound server's canceller takes its reference from its own sink, so it hears the
        // application's speaker for as long as it is there; no reference is set from here.
        const bool hears = !watch_aec || canceller_on();
        (void)request->speaker_reply->try_send(hears);  // a reply nobody waits for is dropped
        break;
      }
      case Kind::EffectsChanged:
        if (watch_aec && !canceller_on()) {
          args.needs.decisions.forget();
          // Set before stream_stopped raises stream_lost, so whoever reacts to the loss can
          // already read its cause.
          args.aec_off->store(true);
          stream_stopped("The system's echo canceller turned off - reopening on the RAW path");
          // Later notices then pass without reporting the same loss again.
          watch_aec = false;
        }
        break;
      case Kind::StreamFailed:
        // An error on a stopped stream is ignored, as is a second error after the loss was
        // reported.
        if (running) stream_stopped(request->text);
        break;
      case Kind::Packet:
        if (!running) break;
        if (consumer) {
          // A consumer that fails must not take the capture thread with it: the pipeline is told
          // and reopens the microphone.
          try {
            consumer(std::move(request->packet));
          } catch (...) {
            // The failed consumer is not called again, even after another Start, until SetSink
            // installs a new one.
            consumer = nullptr;
            stream_stopped("the mic chain panicked");
          }
        }
        break;
      case Kind::Shutdown:
        break;
    }
  }
  // Closed first, so that calls on the handle fail from here on instead of waiting for an answer.
  // The callbacks hold their own reference to the channel, so one that fires during this teardown
  // still finds a live object.
  requests->close();
  watch.reset();
  consumer = nullptr;
  stream.reset();
}

// Sends a request and waits up to 2 s on a reply channel made for that one call. The channel is
// shared, so a late answer still has somewhere to go after the caller has left. A timeout does not
// withdraw the request: a Start that timed out may still start the stream. Calling this from a
// packet consumer can only time out, because the consumer runs on the thread that should answer.
Result<void> request_reply(detail::DirectThread& thread, bool closed, Kind kind) {
  if (closed) return Error("closed");
  auto reply = std::make_shared<base::Channel<Result<void>>>(1);
  Request request;
  request.kind = kind;
  request.reply = reply;
  if (thread.requests->try_send(std::move(request)) != base::SendResult::Sent) return Error("the mic thread is gone");
  std::optional<Result<void>> answer = reply->recv_until(thread.clock, thread.clock.mono_now() + std::chrono::seconds(2));
  if (!answer) return Error("the mic thread didn't answer");
  return std::move(*answer);
}

}  // namespace

DirectMic::DirectMic(std::shared_ptr<detail::DirectThread> thread, DirectOpenReport report)
    : m_thread(std::move(thread)), m_report(std::move(report)) {}

DirectMic::~DirectMic() { close(); }

bool DirectMic::aec_off() const { return m_thread->aec_off->load(); }

// Success means the request was queued, not that the consumer is in place yet. The consumer is
// called on the capture thread.
Result<void> DirectMic::set_sink(PacketConsumer consumer) {
  if (m_closed) return Error("closed");
  Request request;
  request.kind = Kind::SetSink;
  request.consumer = std::move(consumer);
  if (m_thread->requests->try_send(std::move(request)) != base::SendResult::Sent) return Error("the mic thread is gone");
  return {};
}

Result<void> DirectMic::start() { return request_reply(*m_thread, m_closed, Kind::Start); }

Result<void> DirectMic::stop() { return request_reply(*m_thread, m_closed, Kind::Stop); }

Result<bool> DirectMic::set_speaker(const std::string& render_id) {
  if (m_closed) return Error("closed");
  auto reply = std::make_shared<base::Channel<bool>>(1);
  Request request;
  request.kind = Kind::SetSpeaker;
  request.speaker_reply = reply;
  request.text = render_id;
  if (m_thread->requests->try_send(std::move(request)) != base::SendResult::Sent) return Error("the mic thread is gone");
  std::optional<bool> answer = reply->recv_until(m_thread->clock, m_thread->clock.mono_now() + std::chrono::seconds(2));
  if (!answer) return Error("the mic thread didn't answer");
  return *answer;
}

// Repeated calls do nothing, so the destructor may follow an explicit close. The join has no time
// limit and must not happen on the capture thread itself, hence never from inside a consumer.
// m_closed is a plain bool, so calls on one handle must not overlap across threads.
void DirectMic::close() {
  if (m_closed) return;
  m_closed = true;
  Request shutdown;
  shutdown.kind = Kind::Shutdown;
  post(*m_thread->requests, std::move(shutdown));
  if (m_thread->thread.joinable()) m_thread->thread.join();
}

Result<std::unique_ptr<DirectMic>> direct_open(DirectOpenNeeds needs, const platform::AudioDevice& device,
                                               std::optional<std::string> render_id,
                                               std::shared_ptr<std::atomic<bool>> stream_lost) {
  auto thread = std::make_shared<detail::DirectThread>(needs.clock);
  auto answer = std::make_shared<base::Channel<detail::OpenAnswer>>(1);
  // An empty speaker id is treated as no speaker, so both take the same path through the policy.
  if (render_id && render_id->empty()) render_id.reset();
  ThreadArgs args{needs, device, std::move(render_id), std::move(stream_lost), thread->requests, answer, thread->aec_off};
  try {
    thread->thread = base::spawn_named(
        "lumo-mic-direct", [args = std::move(args)]() mutable { capture_thread(std::move(args)); }, needs.log);
  } catch (const std::system_error& error) {
    // The one place a thread start can fail: std::thread reports it by throwing.
    return Error(std::string("no thread: ") + error.what());
  }

  std::optional<detail::OpenAnswer> got = answer->recv_until(needs.clock, needs.clock.mono_now() + std::chrono::seconds(5));
  if (!got) {
    // Closing the answer stops a thread that has not answered yet; the Shutdown covers one whose
    // answer slipped in just after the wait ended and which is already serving requests.
    answer->close();
    Request shutdown;
    shutdown.kind = Kind::Shutdown;
    post(*thread->requests, std::move(shutdown));
    // The late thread finds nobody to answer and ends once its open returns. It uses the voice's
    // objects, so it is never let go: its owner joins it (or, with none, it is waited for here).
    if (needs.late_opens)
      needs.late_opens->push_back(std::move(thread->thread));
    else if (thread->thread.joinable())
      thread->thread.join();
    return Error("the WASAPI open didn't answer in 5 s");
  }
  if (auto* failed = std::get_if<std::string>(&*got)) {
    // A thread that answers with an error returns right after, so this join is short. It has to
    // come before the return, which drops the struct holding the std::thread.
    thread->thread.join();
    return Error(*failed);
  }
  return std::make_unique<DirectMic>(thread, std::get<DirectOpenReport>(std::move(*got)));
}

}  // namespace lumo::voice::audio
