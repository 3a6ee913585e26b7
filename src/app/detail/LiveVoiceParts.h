// The live voice: its voices and news, the offline and blocked marks, the signal that cuts a voice's
// wait short when the network changes, the connections to the live relay, the spoken-name
// vocabulary, and the start and stop of a voice session over the voice's audio.
#pragma once

#include "app/LiveVoiceRelay.h"
#include "app/QueueAnalytics.h"
#include "app/detail/BackendParts.h"
#include "app/detail/RunningParts.h"
#include "app/detail/VoiceAudioParts.h"
#include "backend/AccessToken.h"
#include "backend/AccountDetails.h"
#include "backend/AnalyticsQueue.h"
#include "backend/ApiBase.h"
#include "backend/Backend.h"
#include "backend/Signin.h"
#include "base/Runtime.h"
#include "commands/ShellEventSink.h"
#include "platform/TurnRegistry.h"
#include "platform/Vault.h"
#include "turn/WatchState.h"
#include "voice/VoiceAudio.h"
#include "voice/VoiceDevices.h"
#include "voice/logs/VoiceDiagnostics.h"
#include "voice/live/HeardWords.h"
#include "voice/live/LiveSocket.h"
#include "voice/live/OfflineVoice.h"
#include "voice/live/RelayQueue.h"
#include "voice/VoiceConnectionNeighbours.h"
#include "voice/live/VoiceFloor.h"
#include "voice/live/VoiceRegistry.h"
#include "voice/VoiceStart.h"
#include "voice/routing/ProjectVocabulary.h"
#include "workspace/GitRunner.h"

#include <nlohmann/json.hpp>

namespace lumo::app::detail {

struct LiveVoiceParts {
  LiveVoiceParts(platform::DataFolder& data, base::Runtime& runtime, base::Clock& clock, base::Logger& log,
                 UsageParts& usage, commands::ShellEventSink& window_events, workspace::GitRunner& git,
                 RunningParts& running, VoiceAudioParts& audio, BackendParts& server)
      : data(data),
        runtime(runtime),
        clock(clock),
        log(log),
        analytics_queue(usage.analytics_queue),
        analytics(usage.analytics),
        window_events(window_events),
        git(git),
        turns(running.turns),
        voice_devices(audio.voice_devices),
        voice_diag(audio.voice_diag),
        voice_audio(audio.voice_audio),
        vault(server.vault),
        server_client(server.client()) {}

  // What they are made with, from the parts made before.
  platform::DataFolder& data;
  base::Runtime& runtime;
  base::Clock& clock;
  base::Logger& log;
  backend::AnalyticsQueue& analytics_queue;
  AppAnalytics& analytics;
  commands::ShellEventSink& window_events;
  workspace::GitRunner& git;
  platform::TurnRegistry& turns;
  voice::VoiceDevices& voice_devices;
  voice::VoiceDiagnostics& voice_diag;
  voice::VoiceAudio& voice_audio;
  std::optional<platform::Vault>& vault;
  backend::ServerClient& server_client;

  // The live voice: its voices and news, the offline and blocked marks, the signal that cuts a
  // voice's wait short when the network changes, and the start and stop of a voice session over
  // the audio above. Before the audio goes, the session stops every voice.
  // The windows' active chat, once the turns' wiring has made it.
  std::atomic<turn::ActiveChat*> voice_active_chat{nullptr};
  // The session id of the windows' active chat, read afresh; none before the wiring has made it.
  std::optional<std::string> voice_chat_id() {
    turn::ActiveChat* active = voice_active_chat.load();
    return active ? active->active_chat_id() : std::nullopt;
  }
  voice::live::GeminiSession gemini;
  voice::live::VoiceRegistry voice_registry{gemini};
  voice::live::OfflineVoice offline_voice{{window_events, analytics_queue, clock, log}};
  voice::live::NetworkChangeSignal network_change{clock, log, offline_voice};
  voice::live::HttpReachability reachability{nullptr, backend::api_base_url(), clock};
  // Every voice connection of the program: the socket to the live relay, and the rest of the voice
  // that a connection calls. The chats' side is attached once the turns' wiring is made.
  voice::live::ToolCallStarts tool_call_starts;
  voice::live::VoiceConnectionNeighbours voice_neighbours{
      voice::live::VoiceNeighbourParts{.data = data,
                                       .clock = clock,
                                       .log = log,
                                       .session = gemini,
                                       .server = server_client,
                                       .analytics = analytics_queue,
                                       .diag = voice_diag,
                                       .playback = voice_audio.playback_stats(),
                                       .speaker_failed = voice_audio.speaker_failed(),
                                       .activity = voice_devices.mic_status().activity,
                                       .offline = offline_voice,
                                       .tool_call_started = tool_call_starts,
                                       .windows = window_events,
                                       .turns = turns}};
  std::unique_ptr<voice::live::LiveSocketConnector> live_sockets =
      voice::live::make_live_socket_connector(runtime, clock);
  const voice::live::ConnectionParts voice_connection_parts{
      voice_neighbours.connection_neighbours(), *live_sockets, analytics.recorder, runtime, clock, log, data};
  voice::live::LiveVoiceConnector voice_connector{voice_connection_parts};
  // The project files and code symbols that spoken names are matched to, per work folder.
  voice::routing::ProjectVocabulary vocabulary{{git, clock, log}};
  // The live voice's records are the diagnostics and the conversation's; its floor control and
  // news are below; the account is the vault's and the server client's.
  // The voices follow the windows' active chat, report the news they drop, and are brought up by
  // the relays for a chat without one.
  struct VoiceSides final : voice::live::VoiceRecords,
                            voice::live::VoiceFloorSide,
                            voice::live::VoiceHost,
                            turn::ActiveChatView,
                            voice::live::SpeechDrops,
                            voice::live::VoiceReconciler {
    explicit VoiceSides(LiveVoiceParts& parts) : p(parts) {}
    void report_voice_conn(const nlohmann::ordered_json& record) override {
      nlohmann::ordered_json fields = record;
      if (fields.is_object())
        fields["gate_events_closed"] = p.voice_devices.mic_status().activity.gate_events_closed.load();
      voice::voice_diag_event(p.voice_diag, "conn", fields);
    }
    void note_sent_client_text(const voice::live::VoiceContext& context,
                               const voice::live::VoiceOutbound& message) override {
      p.voice_neighbours.note_sent_client_text(context, message);
    }
    void start_floor(const voice::live::VoiceHandles& handles) override { p.voice_floor.start(handles); }
    void drop_pending_relays() override { p.voice_relays.stop_voice_for_chat(); }
    bool signed_in() override { return p.vault && p.vault->vault_get(backend::kRefreshTokenName).has_value(); }
    // The account's details refreshed in the background at each voice start.
    void refresh_account() override { backend::fetch_me(p.server_client); }
    std::optional<std::string> active_chat_id() override { return p.voice_chat_id(); }
    void report_speech_dropped(const voice::live::PendingRelay& relay, std::uint64_t now_ms,
                               std::string_view why) override {
      voice::live::report_speech_dropped(p.log, &p.analytics_queue, relay, now_ms, why);
    }
    void spawn_reconcile_voices() override { p.live_voice.spawn_reconcile_voices(); }
    LiveVoiceParts& p;
  } voice_sides{*this};
  voice::live::LiveVoiceSession live_voice{voice::live::LiveVoiceParts{
      .session = gemini,
      .registry = voice_registry,
      .audio = voice_audio,
      .data = data,
      .events = window_events,
      .analytics = analytics_queue,
      .offline = offline_voice,
      .reachability = reachability,
      .network = network_change,
      .connector = voice_connector,
      .records = voice_sides,
      .floor = voice_sides,
      .host = voice_sides,
      .clock = clock,
      .log = log,
      .vocabulary = &vocabulary}};
  // The news the voices speak later; a chat without a voice gets one, on a blocking worker.
  voice::live::VoiceRelays voice_relays{voice::live::RelayQueueParts{
      .session = gemini,
      .turns = turns,
      .clock = clock,
      .drops = voice_sides,
      .voices = voice_sides}};
  LiveVoiceRelay voice_relay{voice_registry, voice_relays, data, voice_sides, voice_sides};
  // The floor control of each voice session: when the news waiting above is handed to a voice.
  voice::live::VoiceFloorThread voice_floor{voice::live::FloorNeighbours{
      .session = gemini,
      .talk = voice_audio.talk_slot(),
      .active_chat = voice_sides,
      .analytics = analytics.recorder,
      .events = window_events,
      .data = data,
      .clock = clock,
      .log = log,
      .drops = voice_sides}};
};

}  // namespace lumo::app::detail
