// The voice's own parts as the command tests hand them to a context: a live voice session that
// nobody is signed in to (so none starts, and no connection would open), over audio that never
// starts, and a talk key whose key watch can't be installed (so it never arms). Both are the real
// objects: what the commands tell them changes only their state.
#pragma once

#include "QuietVoiceHost.h"
#include "StubVoiceAudio.h"
#include "backend/AnalyticsQueue.h"
#include "base/Clock.h"
#include "base/Log.h"
#include "platform/DataFolder.h"
#include "platform/KeyInput.h"
#include "store/EventSink.h"
#include "voice/VoiceDevices.h"
#include "voice/live/VoiceSessionState.h"
#include "voice/live/OfflineVoice.h"
#include "voice/live/VoiceConnection.h"
#include "voice/live/VoiceLifecycle.h"
#include "voice/live/VoiceRegistry.h"
#include "voice/VoiceStart.h"
#include "voice/talkkey/TalkKey.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>

namespace lumo::testing::stand_in {

// Lumo's server is never reachable, and no voice connection opens.
class NoVoiceServer final : public voice::live::BackendReachability, public voice::live::VoiceConnector {
 public:
  bool check_backend_reachable() override { return false; }
  voice::live::ConnectionOutcome run_voice_connection(voice::live::ConnectionInputs) override {
    return std::unexpected(voice::live::connection_failure(voice::live::ConnectionFailureKind::Read,
                                                           "no voice connection opens in this test"));
  }
};

// A desktop where no key is down and nothing is known.
class NoKeysDown final : public platform::InputFacts {
 public:
  bool key_down(platform::KeyCode) override { return false; }
  std::optional<std::uint8_t> raw_side_buttons() override { return std::nullopt; }
  bool input_desktop_is_default() override { return true; }
  std::optional<std::uint64_t> last_input_tick() override { return std::nullopt; }
  std::uint64_t foreground_window() override { return 0; }
  bool front_window_elevated() override { return false; }
  bool process_is_elevated() override { return false; }
  void mask_menu_key() override {}
  bool key_grabbed_elsewhere(platform::KeyCode) override { return false; }
};

struct QuietVoice {
  // All must outlive this.
  QuietVoice(const platform::DataFolder& data, voice::VoiceDevices& devices, store::EventSink& events,
             backend::AnalyticsQueue& analytics, base::Clock& clock, base::Logger& log)
      : audio{devices, data, events, clock, log},
        offline{{events, analytics, clock, log}},
        network{clock, log, offline},
        live{voice::live::LiveVoiceParts{.session = session,
                                         .registry = registry,
                                         .audio = audio.voice_audio,
                                         .data = data,
                                         .events = events,
                                         .analytics = analytics,
                                         .offline = offline,
                                         .reachability = server,
                                         .network = network,
                                         .connector = server,
                                         .records = host,
                                         .floor = floor,
                                         .host = host,
                                         .clock = clock,
                                         .log = log}},
        talk_key{voice::TalkKeyParts{.data = data,
                                     .slot = audio.voice_audio.talk_slot(),
                                     .devices = devices,
                                     .release_ms = audio.voice_audio.talk_release_ms(),
                                     .input = keys,
                                     .clock = clock,
                                     .log = log},
                 platform::KeyInputOptions{},
                 [](platform::KeyInputHandler&, platform::KeyInputOptions)
                     -> Result<std::unique_ptr<platform::KeyWatch>> { return Error("no key watch in this test"); }} {}
  QuietVoice(const QuietVoice&) = delete;
  QuietVoice& operator=(const QuietVoice&) = delete;

  VoiceAudioParts audio;
  voice::live::GeminiSession session;
  voice::live::VoiceRegistry registry{session};
  voice::live::OfflineVoice offline;
  voice::live::NetworkChangeSignal network;
  NoVoiceServer server;
  testing::QuietVoiceHost host{false};
  voice::live::NoVoiceFloor floor;
  voice::live::LiveVoiceSession live;
  NoKeysDown keys;
  voice::TalkKey talk_key;
};

}  // namespace lumo::testing::stand_in
