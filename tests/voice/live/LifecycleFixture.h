// A voice's lifecycle run on the test's thread against a scripted connection: a clock whose waits
// jump to their deadline (after giving the test a turn to post to the voice or raise the network
// signal), and recorders for the windows' events, the diagnostics records and the log.
#pragma once

#include "CaptureLogger.h"
#include "TempDir.h"
#include "backend/AnalyticsQueue.h"
#include "platform/DataFolder.h"
#include "store/EventSink.h"
#include "voice/audio/MicState.h"
#include "voice/audio/ReplyAudio.h"
#include "voice/audio/MicRoute.h"
#include "voice/live/OfflineVoice.h"
#include "voice/live/VoiceContext.h"
#include "voice/live/VoiceLifecycle.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace lumo::voice::live::lifecycle_test {

using lumo::testing::CaptureLogger;
using lumo::testing::TempDir;

// Time moves only through the lifecycle's own waits: a sleep passes at once, and a wait on a
// condition first gives the test's hook a turn (true: the hook changed something the waiter
// should look at) and then jumps to its deadline.
class JumpClock final : public base::Clock {
 public:
  base::WallTime wall_now() const override {
    std::lock_guard guard(m_mutex);
    return base::WallTime(std::chrono::duration_cast<base::WallTime::duration>(m_wall));
  }
  base::MonoTime mono_now() const override {
    std::lock_guard guard(m_mutex);
    return base::MonoTime(std::chrono::duration_cast<base::MonoTime::duration>(m_mono));
  }
  void sleep_for(std::chrono::nanoseconds duration) override {
    if (hook) hook();  // a sleep sees nothing the hook changes: it passes whole
    advance(duration);
  }
  std::cv_status wait_until(std::condition_variable&, std::unique_lock<std::mutex>& lock,
                            base::MonoTime deadline) override {
    // The waiter's lock is let go while the hook runs, because the hook runs on the waiter's own
    // thread and may post or signal through the very mutex the waiter holds; keeping it locked
    // would deadlock there.
    lock.unlock();
    const bool woke = hook && hook();
    lock.lock();
    // The time stays where it is, so the waiter looks at its condition again with its whole wait
    // still ahead. A hook that kept answering true would therefore hold the clock still for good.
    if (woke) return std::cv_status::no_timeout;
    const base::MonoTime now = mono_now();
    // A deadline already passed moves nothing. With the clock at 3,600,000 ms and a deadline at
    // 3,605,000 ms, both times move on by 5,000 ms and the wait reports a timeout at once.
    if (now < deadline) advance(deadline - now);
    return std::cv_status::timeout;
  }
  // Both times move by the same amount under one lock, so the distance between wall and monotonic
  // time stays constant. The mutex is not recursive: callers must not hold it, which is why
  // wait_until reads the time through mono_now() first.
  void advance(std::chrono::nanoseconds duration) {
    std::lock_guard guard(m_mutex);
    m_wall += duration;
    m_mono += duration;
  }
  std::uint64_t mono_ms() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(mono_now().time_since_epoch()).count();
  }

  // Called with neither the waiter's lock nor the clock's own mutex held, so it may read or
  // advance this clock. Left empty, waits go straight to their deadlines.
  std::function<bool()> hook;

 private:
  mutable std::mutex m_mutex;
  std::chrono::nanoseconds m_wall = std::chrono::milliseconds(1'700'000'000'000);
  // Starting at one hour makes mono_ms() read 3,600,000 before any wait, so a recorded time of 0
  // cannot be mistaken for a reading of this clock.
  std::chrono::nanoseconds m_mono = std::chrono::hours(1);
};

// Keeps each broadcast in order of arrival. Readers get copies taken under the lock, so a test can
// go through them while more events come in.
class EventRecorder final : public store::EventSink {
 public:
  void broadcast(std::string_view event, std::string payload) override {
    std::lock_guard guard(m_mutex);
    m_events.emplace_back(std::string(event), std::move(payload));
  }
  std::vector<std::pair<std::string, std::string>> all() const {
    std::lock_guard guard(m_mutex);
    return m_events;
  }
  std::vector<std::string> payloads(std::string_view event) const {
    std::vector<std::string> found;
    // The loop runs over the copy all() returns, after its lock is released. Taking m_mutex here
    // as well would deadlock, since all() locks it itself.
    for (const auto& [name, payload] : all())
      if (name == event) found.push_back(payload);
    return found;
  }

 private:
  mutable std::mutex m_mutex;
  std::vector<std::pair<std::string, std::string>> m_events;
};

class FakeReachability final : public BackendReachability {
 public:
  bool check_backend_reachable() override {
    ++checks;
    return reachable;
  }
  bool reachable = false;
  int checks = 0;
};

// What one scripted connection sees of its inputs, copied.
struct SeenConnection {
  std::optional<std::string> resume_handle;
  std::vector<VoiceOutbound> held;
  // Tells a connection that was given no queue from one that was given an empty one: handed_items
  // is empty in both cases.
  bool handed_over = false;
  std::vector<VoiceOutbound> handed_items;
  std::uint8_t seed_level = 0;
  // The clock's reading when the connection began; the difference between two entries is the
  // scripted time that passed between them.
  std::uint64_t started_ms = 0;
};

using Step = std::function<ConnectionOutcome(ConnectionInputs&)>;

// Plays one step per connection, in order. When the script runs out it raises the stop flag and
// ends normally, which is how a run comes to its end without the test stopping it.
class ScriptedConnector final : public VoiceConnector {
 public:
  ScriptedConnector(JumpClock& clock, std::atomic<bool>& stop) : m_clock(clock), m_stop(stop) {}
  ConnectionOutcome run_voice_connection(ConnectionInputs inputs) override {
    // The connection clears the report but for its seed level.
    inputs.report = LinkReport{.seed_level = inputs.report.seed_level};
    SeenConnection seen{inputs.resume_handle, inputs.held, inputs.handed_over != nullptr, {},
                        inputs.report.seed_level, m_clock.mono_ms()};
    if (inputs.handed_over)
      for (auto& item : inputs.handed_over->try_recv_all()) seen.handed_items.push_back(item);
    // Noted before the step runs, so failed connections are listed too, and so is the last call
    // that finds no step. Two steps played to the end of the script leave three entries.
    connections.push_back(std::move(seen));
    if (steps.empty()) {
      m_stop.store(true);
      return ConnectionEnd{};
    }
    // The step is moved out and taken off the queue before it is called, so that it may itself add
    // or clear steps without destroying the function that is running.
    Step step = std::move(steps.front());
    steps.pop_front();
    return step(inputs);
  }

  std::deque<Step> steps;
  std::vector<SeenConnection> connections;

 private:
  JumpClock& m_clock;
  std::atomic<bool>& m_stop;
};

using FailureKind = ConnectionFailureKind;

// The step writes up_ms into the report before it fails, which must happen inside the step because
// the connector resets the report just before. The error is copied out on each call, so one step
// can be queued several times.
inline Step fails(ConnectionFailure error, std::uint64_t up_ms = 0) {
  return [error = std::move(error), up_ms](ConnectionInputs& inputs) -> ConnectionOutcome {
    inputs.report.connected_ms = up_ms;
    return std::unexpected(error);
  };
}
inline Step fails(FailureKind kind, std::string text, std::uint64_t up_ms = 0) {
  return fails(connection_failure(kind, std::move(text)), up_ms);
}
inline ConnectionEnd ended(ConnectionEnd::Kind kind) {
  return ConnectionEnd{kind, std::nullopt};
}
// Leaves the report as the connector reset it, with only its seed level carried over.
inline Step ends(ConnectionEnd end) {
  return [end](ConnectionInputs&) -> ConnectionOutcome { return end; };
}

// The fixture is itself the lifecycle's side: `parts.side` is `*this`, so the records, stops and
// sent texts come back into the vectors below. These have no lock, because run() keeps the
// lifecycle on the test's thread. GoogleTest makes a new fixture for each test, so nothing carries
// over.
class LifecycleFixture : public ::testing::Test, public VoiceLifecycleSide {
 protected:
  // Runs the lifecycle to its end on this thread.
  void run() { run_voice_lifecycle(parts, context, instruction, stop_flag); }

  std::vector<nlohmann::json> records(std::string_view what) const {
    std::vector<nlohmann::json> found;
    // The records are const here, and operator[] on a const json cannot add a missing key, so each
    // reported record must carry "what".
    for (const auto& record : conn_records)
      if (record["what"] == what) found.push_back(record);
    return found;
  }
  std::vector<std::uint64_t> retry_waits() const {
    std::vector<std::uint64_t> waits;
    // Two records with "ms" of 500 and 1000 give {500, 1000}, in the order the waits were
    // reported.
    for (const auto& record : records("retry_wait")) waits.push_back(record["ms"].get<std::uint64_t>());
    return waits;
  }
  std::vector<nlohmann::json> analytics_events(std::string_view name) const {
    std::vector<nlohmann::json> found;
    for (const auto& event : analytics.queued())
      if (event.name == name) found.push_back(nlohmann::json::parse(event.props));
    return found;
  }
  std::vector<std::string> log_lines_with(std::string_view text) const {
    std::vector<std::string> found;
    for (const auto& line : log.lines())
      if (line.find(text) != std::string::npos) found.push_back(line);
    return found;
  }
  void set_resume_handle(std::string handle) {
    std::lock_guard guard(context.link().resume_handle.lock);
    context.link().resume_handle.value = std::move(handle);
  }
  // Gives a copy of the shared pointer, so a hook can post to the queue after the lock is
  // released. Empty while the link has no queue.
  std::optional<OutboundSender> link_queue() {
    std::lock_guard guard(context.link().outbound.lock);
    return context.link().outbound.value;
  }

  // Members are built from top to bottom and destroyed in reverse, and many take references to
  // earlier ones: `data` needs the home, clock and log, `analytics` needs `data`, and `parts`
  // needs nearly all of them. Keep the order when adding one.
  TempDir home;
  JumpClock clock;
  CaptureLogger log;
  platform::DataFolder data{home.path(), clock, log};
  backend::NoAnalyticsSender sender;
  backend::AnalyticsQueue analytics{data, sender};
  EventRecorder events;
  OfflineVoice offline{{events, analytics, clock, log}};
  NetworkChangeSignal network{clock, log, offline};
  FakeReachability reachability;
  std::shared_ptr<std::atomic<bool>> stop_flag = std::make_shared<std::atomic<bool>>(false);
  // The connector gets the flag through this reference and run() passes the pointer, so both must
  // mean the same flag. Set its value, but do not point stop_flag at another one.
  std::atomic<bool>& stop = *stop_flag;
  const std::string instruction = "be brief";
  std::atomic<bool> voice_refused{false};
  ScriptedConnector connector{clock, stop};
  std::vector<nlohmann::json> conn_records;
  std::vector<std::string> voice_stops;
  std::vector<std::string> noted;
  void report_voice_conn(const nlohmann::ordered_json& record) override {
    // Going through text turns the ordered record into a plain json, whose comparison does not
    // depend on the order the fields were written in.
    conn_records.push_back(nlohmann::json::parse(record.dump()));
  }
  void track_voice_stop(std::string_view reason) override { voice_stops.emplace_back(reason); }
  void note_sent_client_text(const VoiceContext&, const VoiceOutbound& item) override { noted.push_back(item.payload); }

  audio::ReplyAudio replies;
  VoiceActivityFlags flags;
  MicRoute route{flags, [](audio::TurnStats, std::string_view, std::uint8_t) {}};
  VoiceContext context{"sid-1", "/work/p", "Puck", std::string("sid-1"),
                       std::make_shared<VoiceCells>(replies, route, std::make_shared<std::atomic<std::uint64_t>>(0),
                                                    std::make_shared<std::atomic<bool>>(false))};
  VoiceLifecycleParts parts{
      .connector = connector,
      .events = events,
      .analytics = analytics,
      .offline = offline,
      .reachability = reachability,
      .network = network,
      .side = *this,
      .voice_refused = voice_refused,
      .clock = clock,
      .log = log};
};

}  // namespace lumo::voice::live::lifecycle_test
