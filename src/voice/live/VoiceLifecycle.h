// The life of one voice's connection to the voice model, for as long as the voice is open: open a
// connection, wait for it to end, and from how it ended reopen at once, reopen after a bounded
// wait, park the voice while nobody talks (waking it when something is queued for it), or stop
// for good when Lumo's server refuses the voice. Also the records a connection reports to it.
#pragma once

#include "base/Clock.h"
#include "base/Log.h"
#include "voice/live/VoiceContext.h"
#include "voice/live/VoiceOutbound.h"

#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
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

// Why Lumo's server refused a voice.
struct SignedOut {
  bool operator==(const SignedOut&) const = default;
};
struct UpdateRequired {
  bool operator==(const UpdateRequired&) const = default;
};
struct SetupRefused {
  std::string detail;
  bool operator==(const SetupRefused&) const = default;
};
using VoiceRefusal = std::variant<SignedOut, UpdateRequired, SetupRefused>;

// "signed_out", "update_required", "setup_refused".
std::string_view voice_refusal_name(const VoiceRefusal& refusal);
// The user's text for the refusal.
std::string voice_start_refusal_texts(const VoiceRefusal& refusal);
// As log lines print it: SignedOut, UpdateRequired, SetupRefused("detail").
std::string voice_refusal_log_text(const VoiceRefusal& refusal);

// How a connection ended when it did not fail.
struct ConnectionEnd {
  enum class Kind : std::uint8_t { Closed, Park, Refresh, Stopped };
  Kind kind = Kind::Closed;
  // Set for Stopped.
  std::optional<VoiceRefusal> refusal;

  static ConnectionEnd closed() { return {Kind::Closed, std::nullopt}; }
  static ConnectionEnd park() { return {Kind::Park, std::nullopt}; }
  static ConnectionEnd refresh() { return {Kind::Refresh, std::nullopt}; }
  static ConnectionEnd stopped(VoiceRefusal refusal) { return {Kind::Stopped, std::move(refusal)}; }
  bool operator==(const ConnectionEnd&) const = default;
};
// "closed", "park", "refresh", "stopped".
std::string_view connection_end_word(const ConnectionEnd& end);

// An end, or the error text of a failed connection (its prefix tells its kind: "connect: offline: ",
// "connect: blocked: ", "connect: ", "send setup: ", "send history: ", "read: ", "closed: ",
// "no reply in ").
using ConnectionOutcome = std::expected<ConnectionEnd, std::string>;

// The facts of a socket upgrade that something other than Lumo's server refused.
struct BlockFacts {
  std::optional<std::string> server;
  std::optional<std::string> gateway;
  std::uint16_t status = 0;
  bool ours = false;
  bool operator==(const BlockFacts&) const = default;
};

// What a connection reports to its lifecycle. The connection clears all but the seed level when it
// starts; only the lifecycle raises the seed level, and nothing lowers it.
struct LinkReport {
  std::optional<BlockFacts> block;
  std::uint64_t connected_ms = 0;  // 0: the set-up never finished
  std::uint64_t seed_bytes = 0;
  std::uint64_t seed_images = 0;
  std::uint8_t seed_level = 0;  // 0 to 2
};

// What the lifecycle hands one connection; the connection borrows it for its run.
struct ConnectionInputs {
  std::optional<std::string> resume_handle;
  // Sent first (non-empty after a wake).
  std::vector<VoiceOutbound> held;
  // The park or refresh queue the connection reads next, without waiting.
  std::optional<OutboundSender> handed_over;
  LinkReport& report;
};

// One connection of the voice: opens it, runs it until it ends, and says how.
class VoiceConnector {
 public:
  virtual ~VoiceConnector() = default;
  virtual ConnectionOutcome run_voice_connection(ConnectionInputs& inputs) = 0;
};

// The program's side of the lifecycle.
struct VoiceLifecycleParts {
  VoiceConnector& connector;
  store::EventSink& events;
  backend::AnalyticsQueue& analytics;
  OfflineVoice& offline;
  BackendReachability& reachability;
  NetworkChangeSignal& network;
  // Writes one "conn" diagnostics record.
  std::function<void(const nlohmann::ordered_json&)> report_voice_conn;
  // Sends "voice_stop" with the reason when the voice's on-time was recorded.
  std::function<void(std::string_view reason)> track_voice_stop;
  // A client-content message posted while the voice is parked: its user texts join the
  // conversation.
  std::function<void(const VoiceContext&, const VoiceOutbound&)> note_sent_client_text;
  // Set when Lumo's server refused a voice; the next start takes it.
  std::atomic<bool>& voice_refused;
  base::Clock& clock;
  base::Logger& log;
};

// The waits, by failure count.
std::uint64_t offline_wait_ms(std::uint32_t failures);
std::uint64_t failure_wait_ms(std::uint32_t failures);

// The analytics code of a failed connection's error, and the HTTP status when it carries one.
struct VoiceFailureKind {
  std::string code;
  std::optional<std::uint16_t> status;
  bool operator==(const VoiceFailureKind&) const = default;
};
VoiceFailureKind voice_failure_kind(std::string_view error);
// For "closed: <code> <reason…>": the reason's words joined by single spaces, cut to 40 characters.
std::optional<std::string> voice_close_reason(std::string_view error);
// The text the windows show for a failed connection.
std::string voice_status_text(std::string_view error);

// Runs the voice's lifecycle on the calling thread until the stop flag is set, the server refuses
// the voice, or a parked voice's queue is closed. Emits "lumo://voice-state" "idle" at the end.
void run_voice_lifecycle(const VoiceLifecycleParts& parts, const VoiceContext& context, const std::atomic<bool>& stop);

}  // namespace lumo::voice::live
