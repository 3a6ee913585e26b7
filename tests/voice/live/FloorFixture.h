// A voice session for the floor's tests: the session state, its handles, a talk key, the chat on
// screen, recorders for analytics, events and dropped relays, chats in a temp HOME, and the
// floor itself, ticked one step at a time on a fake clock.
#pragma once

#include "CaptureLogger.h"
#include "FakeClock.h"
#include "TempDir.h"
#include "base/JsonTree.h"
#include "platform/Analytics.h"
#include "platform/DataFolder.h"
#include "store/ChatStore.h"
#include "store/EventSink.h"
#include "turn/TurnNeighbours.h"
#include "voice/audio/MicState.h"
#include "voice/audio/TalkSlot.h"
#include "voice/audio/MicBlock.h"
#include "voice/audio/ReplyAudio.h"
#include "voice/audio/MicRoute.h"
#include "voice/live/VoiceFloor.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace lumo::voice::live {

// Events are kept in call order with no lock, so tracking must stay on one thread at a time. The
// floor is ticked directly by the test, which keeps it so.
struct RecordingAnalytics final : platform::Analytics {
  void track_event(std::string_view name, const nlohmann::ordered_json& props) override {
    events.emplace_back(std::string(name), props);
  }
  // Returns copies of the properties in the order they were tracked; an event that never came
  // gives an empty list.
  std::vector<nlohmann::ordered_json> named(std::string_view name) const {
    std::vector<nlohmann::ordered_json> out;
    for (const auto& [n, props] : events)
      if (n == name) out.push_back(props);
    return out;
  }
  std::vector<std::pair<std::string, nlohmann::ordered_json>> events;
};

// The payload is kept as the text it was sent as, so tests can compare it without parsing.
struct RecordingEvents final : store::EventSink {
  void broadcast(std::string_view event, std::string payload) override {
    sent.emplace_back(std::string(event), std::move(payload));
  }
  std::vector<std::pair<std::string, std::string>> sent;
};

class FloorFixture : public ::testing::Test {
 protected:
  // The project folder is made before any chat can be created in it. The floor is built in the
  // body, when all the members handed to it have already been constructed.
  FloorFixture() {
    std::filesystem::create_directories(project);
    floor = std::make_unique<VoiceFloor>(parts(), handles());
  }

  // The values are matched by position, so their order has to follow the fields of the receiving
  // type.
  FloorNeighbours parts() { return FloorNeighbours{session, slot, active, analytics, events, data, clock, log, drops}; }
  VoiceHandles handles() { return VoiceHandles{stop, route, reply, user_speaking, last_speech_ms, mic_switched}; }

  // A chat of the project, with a voice whose queue is open (connected) or not.
  std::string chat_with_voice(bool connected = true) {
    const std::string sid = store::create_session(data, project.string(), "claude").id;
    add_voice(sid, sid, connected);
    return sid;
  }
  // Leaving out the chat id gives a cross-chat voice. The queue is remembered under the key even
  // when the voice is not connected; the voice then has no link to it, so said finds an empty
  // queue instead of throwing.
  OutboundSender add_voice(const std::string& key, std::optional<std::string> sid, bool connected = true) {
    VoiceContext context{key, project.string(), "Puck", std::move(sid),
                         std::make_shared<VoiceCells>(reply, route, last_speech_ms, mic_switched)};
    auto queue = std::make_shared<OutboundQueue>();
    // The link is set before the voice joins the session's list, so the list never holds a voice
    // that is still waiting for its queue.
    if (connected) context.link().outbound.value = queue;
    queues[key] = queue;
    std::lock_guard voices(session.voices.lock);
    session.voices.value.push_back({context, std::make_shared<std::atomic<bool>>(false), "Puck"});
    return queue;
  }
  // The reference is used after the lock is released, so it must not be kept once the voice has
  // been removed. An unknown key throws, which fails the test at once.
  VoiceCells& cells(const std::string& key) {
    std::lock_guard voices(session.voices.lock);
    for (VoiceEntry& entry : session.voices.value)
      if (entry.context.key == key) return *entry.context.cells;
    throw std::runtime_error("no voice " + key);
  }
  // The queue stays in the map, so a test can still read what the voice was given before it went.
  void remove_voice(const std::string& key) {
    std::lock_guard voices(session.voices.lock);
    std::erase_if(session.voices.value, [&](const VoiceEntry& entry) { return entry.context.key == key; });
  }
  // The relay becomes due at the current fake time plus the delay: at 1000 with a delay of 500 it
  // is ready at 1500, and with 0 it is ready at once. The key is also used as the chat's id, so it
  // fits voices whose key and chat id are the same.
  void queue_relay(const std::string& key, std::string text, RelayKind kind = RelayKind::Reply,
                   std::uint64_t delay_ms = 0) {
    std::lock_guard relays(session.pending_relays.lock);
    session.pending_relays.value.push_back(
        {std::nullopt, key, std::move(text), ChatRef{project.string(), key}, now() + delay_ms, kind});
  }
  std::size_t pending() {
    std::lock_guard relays(session.pending_relays.lock);
    return session.pending_relays.value.size();
  }
  // The texts the voice's connection was given.
  std::vector<std::string> said(const std::string& key) {
    // Receiving takes the messages out, so a second call shows just what arrived in between. The
    // kind is not kept, and a key that was never added throws.
    std::vector<std::string> out;
    for (VoiceOutbound& message : queues.at(key)->try_recv_all()) out.push_back(message.payload);
    return out;
  }
  // Opening the file this way replaces the whole settings text. The stream is a temporary, so the
  // file is written and closed before the next statement runs.
  void settings(std::string_view json) { std::ofstream(*data.config_file_path()) << json; }
  std::uint64_t now() const { return clock.now_unix_ms(); }
  // One tick after `ms` have passed.
  void tick_after(std::uint64_t ms) {
    // Time moves first, so the tick sees the new moment. A long jump is still a single tick; use
    // ticks_for when the steps between matter.
    clock.advance(std::chrono::milliseconds(ms));
    floor->tick();
  }
  void ticks_for(std::uint64_t ms) {
    // The time is rounded up to whole steps of 200 ms: 500 gives three ticks and moves the clock
    // by 600, and 0 gives none.
    for (std::uint64_t t = 0; t < ms; t += 200) tick_after(200);
  }
  std::vector<std::string> turn_payloads() const {
    std::vector<std::string> out;
    for (const auto& [event, payload] : events.sent)
      if (event == kVoiceTurnEvent) out.push_back(payload);
    return out;
  }

  // Members are built in the order they are declared, and later ones take earlier ones by
  // reference or path: the project needs the home, the data folder needs the home, clock and log,
  // and the talk slot needs the clock, epoch, flags, held and wake. Keep that order when adding a
  // member.
  lumo::testing::TempDir home;
  std::filesystem::path project = home / "work" / "app";
  lumo::testing::FakeClock clock;
  lumo::testing::CaptureLogger log;
  platform::DataFolder data{home.path(), clock, log};
  GeminiSession session;
  audio::ReplyAudio reply;
  VoiceActivityFlags flags;
  MicRoute route{flags, {}};
  audio::TalkEpoch epoch;
  std::atomic<bool> held{false};
  audio::MicWake wake;
  TalkSlot slot{clock, epoch, flags, held, wake};
  turn::PlainActiveChat active;
  RecordingAnalytics analytics;
  RecordingEvents events;
  // This and the next three are shared pointers, so a test that changes a value changes the one
  // given to the floor and to the voices' cells.
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> user_speaking = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<std::uint64_t>> last_speech_ms = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::shared_ptr<std::atomic<bool>> mic_switched = std::make_shared<std::atomic<bool>>(false);
  std::map<std::string, OutboundSender> queues;
  std::vector<std::pair<std::string, std::string>> dropped;
  // The relays dropped, as (key, reason).
  struct Drops final : SpeechDrops {
    // This refers to the fixture's own list, which therefore has to be declared before it. The
    // time passed with a dropped relay is ignored.
    std::vector<std::pair<std::string, std::string>>& dropped;
    explicit Drops(std::vector<std::pair<std::string, std::string>>& kept) : dropped(kept) {}
    void report_speech_dropped(const PendingRelay& relay, std::uint64_t, std::string_view why) override {
      dropped.emplace_back(relay.key, std::string(why));
    }
  } drops{dropped};
  // Declared last so that it is destroyed first, while the session, clock and recorders it was
  // given still exist.
  std::unique_ptr<VoiceFloor> floor;
};

}  // namespace lumo::voice::live
