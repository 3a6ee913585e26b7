// A chat voice's connection run the way the app runs it, against a loopback relay: the backend
// signed in with a stored refresh token at the relay's own address (which the live socket follows
// too), the connection's neighbours over the rig, and the user's last words in the conversation.
#pragma once

#include "LiveRig.h"
#include "MemoryVaultStore.h"
#include "QueuedAnalytics.h"
#include "ScopedEnv.h"
#include "backend/AccessToken.h"
#include "backend/Backend.h"
#include "backend/BackendApp.h"
#include "platform/Analytics.h"
#include "platform/Vault.h"
#include "turn/AskState.h"
#include "voice/logs/VoiceDiagnostics.h"
#include "voice/audio/SpeakerStats.h"
#include "voice/live/VoiceConnection.h"
#include "voice/live/OfflineVoice.h"
#include "voice/VoiceConnectionNeighbours.h"

#include <fmt/format.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

namespace lumo::voice::live {

class RelayVoiceRun {
 public:
  // The voice's turn side is the rig's own, or `side` when given.
  RelayVoiceRun(LiveRig& rig, std::uint16_t relay_port, const VoiceTurnSide* side = nullptr)
      : m_rig(rig),
        m_base(fmt::format("http://127.0.0.1:{}", relay_port)),
        m_api("LUMO_API_BASE", m_base),
        m_vault{m_vault_store, rig.home / ".lumo/vault", rig.clock, rig.log} {
    ::unsetenv("LUMO_LIVE_WS");
    if (auto stored = m_vault.vault_set(backend::kRefreshTokenName, "rt-stored"); !stored) {
      failure = stored.error().message();
      return;
    }
    auto made = backend::Backend::create(m_app, m_backend_analytics, rig.runtime, rig.clock, rig.log, m_vault, rig.data,
                                         backend::BackendOptions{.api_base = m_base, .app_version = "0.4.178",
                                                                 .platform = "linux"});
    if (!made) {
      failure = made.error().message();
      return;
    }
    m_client = std::move(*made);
    neighbours.emplace(VoiceNeighbourParts{.data = rig.data,
                                           .clock = rig.clock,
                                           .log = rig.log,
                                           .session = rig.session,
                                           .server = *m_client,
                                           .analytics = rig.analytics,
                                           .diag = m_diag,
                                           .playback = m_playback,
                                           .speaker_failed = m_speaker_failed,
                                           .activity = rig.flags,
                                           .offline = m_offline,
                                           .tool_call_started = rig.starts,
                                           .windows = rig.windows,
                                           .turns = rig.turns});
    neighbours->attach_turns(side ? *side : VoiceTurnSide{rig.active_chat, rig.review, cards, rig.tools, rig.request_queue, rig.setups});
  }

  // The voice of chat `sid`, its outbound queue not yet made, the connection runs from.
  VoiceContext context(const std::string& sid) {
    VoiceContext voice = m_rig.context(sid, sid);
    std::lock_guard lock(voice.link().outbound.lock);
    voice.link().outbound.value.reset();
    return voice;
  }

  // One connection of `voice`, with `said` as the user's last words, until the relay closes it.
  ConnectionOutcome run(VoiceContext& voice, std::string said) {
    {
      std::lock_guard lock(voice.cells->conversation_lines.lock);
      voice.cells->conversation_lines.value.push_back({kRoleUser, std::move(said)});
    }
    std::unique_ptr<LiveSocketConnector> connector = make_live_socket_connector(m_rig.runtime, m_rig.clock);
    ConnectionParts parts{neighbours->connection_neighbours(), *connector, m_connection_analytics, m_rig.runtime,
                          m_rig.clock, m_rig.log, m_rig.data};
    return run_voice_connection(parts, ConnectionInputs{"be brief", std::make_shared<std::atomic<bool>>(false), voice,
                                                        std::nullopt, {}, nullptr, report});
  }

  // The rig's runtime ends first, so no task of the backend's outlives it, then the backend.
  void finish() {
    m_rig.runtime.shutdown();
    m_client.reset();
  }

  // Why the backend could not be made; empty when it was.
  std::string failure;
  // The cards the voice's turn side sees (none unless a test puts one there).
  turn::AskState cards;
  std::optional<VoiceConnectionNeighbours> neighbours;
  LinkReport report;

 private:
  class QuietBackendApp final : public backend::BackendApp {
   public:
    void emit(std::string_view, std::string) override {}
  };

  LiveRig& m_rig;
  std::string m_base;
  lumo::testing::ScopedEnv m_api;
  lumo::testing::MemoryVaultStore m_vault_store;
  platform::Vault m_vault;
  QuietBackendApp m_app;
  platform::NoAnalytics m_backend_analytics;
  // The connections' analytics go to the rig's queue.
  lumo::testing::QueuedAnalytics m_connection_analytics{m_rig.analytics};
  std::unique_ptr<backend::Backend> m_client;
  VoiceDiagnostics m_diag{m_rig.data};
  audio::PlaybackStats m_playback;
  std::atomic<bool> m_speaker_failed{false};
  OfflineVoice m_offline{{m_rig.windows, m_rig.analytics, m_rig.clock, m_rig.log}};
};

}  // namespace lumo::voice::live
