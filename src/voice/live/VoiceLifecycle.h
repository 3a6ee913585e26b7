// The life of one voice's connection to the voice model, for as long as the voice is open: open a
// connection, wait for it to end, and from how it ended reopen at once, reopen after a bounded
// wait, park the voice while nobody talks (waking it when something is queued for it), or stop
// for good when Lumo's server refuses the voice. Also the records a connection reports to it.
#pragma once

#include "base/Clock.h"
#include "base/Log.h"
#include "voice/live/VoiceConnection.h"
#include "voice/live/VoiceContext.h"
#include "voice/audio/VoiceOutbound.h"

#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::backend {
class AnalyticsQueue;
}
namespace lumo::store {
class EventSink;
}

namespace lumo::voice::live {

class BackendReachability;
class NetworkChangeSignal;
class OfflineVoice;

// The user's text for a refusal.
std::string voice_start_refusal_texts(const VoiceRefusal& refusal);
// "signed_out", "update_required", "setup_refused".
std::string_view voice_refusal_name(const VoiceRefusal& refusal);
// As log lines print it: SignedOut, UpdateRequired, SetupRefused("detail").
std::string voice_refusal_log_text(const VoiceRefusal& refusal);
// "closed", "park", "refresh", "stopped".
std::string_view connection_end_word(const ConnectionEnd& end);

// One connection of the voice: opens it, runs it until it ends, and says how.
class VoiceConnector {
 public:
  virtual ~VoiceConnector() = default;
  virtual ConnectionOutcome run_voice_connection(ConnectionInputs inputs) = 0;
};

// The connections of the program: run_voice_connection over the program's socket and neighbours.
class LiveVoiceConnector final : public VoiceConnector {
 public:
  explicit LiveVoiceConnector(const ConnectionParts& parts) : m_parts(parts) {}
  ConnectionOutcome run_voice_connection(ConnectionInputs inputs) override;

 private:
  const ConnectionParts& m_parts;
};

// What the lifecycle tells the voice's records and its session, on the lifecycle's thread.
class VoiceLifecycleSide {
 public:
  virtual ~VoiceLifecycleSide() = default;
  // Writes one "conn" diagnostics record.
  virtual void report_voice_conn(const nlohmann::ordered_json& record) = 0;
  // Sends "voice_stop" with the reason when the voice's on-time was recorded.
  virtual void track_voice_stop(std::string_view reason) = 0;
  // A client-content message posted while the voice is parked: its user texts join the
  // conversation.
  virtual void note_sent_client_text(const VoiceContext& context, const VoiceOutbound& message) = 0;
};

// The program's side of the lifecycle.
struct VoiceLifecycleParts {
  VoiceConnector& connector;
  store::EventSink& events;
  backend::AnalyticsQueue& analytics;
  OfflineVoice& offline;
  BackendReachability& reachability;
  NetworkChangeSignal& network;
  VoiceLifecycleSide& side;
  // Set when Lumo's server refused a voice; the next start takes it.
  std::atomic<bool>& voice_refused;
  base::Clock& clock;
  base::Logger& log;
};

// The waits, by failure count.
std::uint64_t offline_wait_ms(std::uint32_t failures);
std::uint64_t failure_wait_ms(std::uint32_t failures);

// Runs the voice's lifecycle on the calling thread until the stop flag is set, the server refuses
// the voice, or a parked voice's queue is closed. Emits "lumo://voice-state" "idle" at the end.
void run_voice_lifecycle(const VoiceLifecycleParts& parts, const VoiceContext& context,
                         const std::string& system_instruction, const std::shared_ptr<std::atomic<bool>>& stop);

}  // namespace lumo::voice::live
