// One live voice connection of one voice: the socket to the backend's live relay opened with the
// user's access token, the set-up and the conversation so far sent, the voice's queue put in its
// link and the writer started, then the run loop (ConnectionLoop.h) until the connection ends.
// The call blocks for the connection's whole life: the voice's lifecycle runs it on a blocking
// thread of the runtime, once per socket.
#pragma once

#include "backend/BackendError.h"
#include "voice/live/LiveEvent.h"
#include "voice/live/LiveSocket.h"
#include "voice/live/VoiceAddress.h"
#include "voice/live/VoiceContext.h"

#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace lumo::base {
class Clock;
class Logger;
class Runtime;
}  // namespace lumo::base
namespace lumo::platform {
class Analytics;
class DataFolder;
}  // namespace lumo::platform

namespace lumo::voice::live {

// Why the backend refused a voice.
struct VoiceRefusal {
  enum class Kind : std::uint8_t { SignedOut, UpdateRequired, SetupRefused };
  Kind kind = Kind::SignedOut;
  // SetupRefused: the close frame's reason.
  std::string detail;

  bool operator==(const VoiceRefusal&) const = default;
};

// How a connection ended when it did not fail.
struct ConnectionEnd {
  enum class Kind : std::uint8_t {
    Closed,   // the server closed normally, the stream ended, or a goAway was followed
    Park,     // idle for 60 s with nothing pending
    Refresh,  // a quiet chat connection ended to be opened afresh
    Stopped,  // the backend refused the voice: `refusal`
  };
  Kind kind = Kind::Closed;
  std::optional<VoiceRefusal> refusal;

  bool operator==(const ConnectionEnd&) const = default;
};

// What a connection reports to its lifecycle; the seed level is the lifecycle's and survives
// connections.
struct LinkReport {
  std::optional<NetworkBlockInfo> block;
  std::uint64_t connected_ms = 0;
  std::uint64_t seed_bytes = 0;
  std::uint64_t seed_images = 0;
  std::uint8_t seed_level = 0;
};

// The connection's end, or its failure (VoiceAddress.h).
using ConnectionOutcome = std::expected<ConnectionEnd, ConnectionFailure>;

// The reply deadline a writer sets after it sent an activity end or a tool answer (Unix ms, 0:
// none); every server message clears it.
using ReplyDeadline = std::shared_ptr<std::atomic<std::uint64_t>>;

// A screenshot as the live model gets it.
struct VoiceImage {
  std::string mime_type;
  // Among the voice's own lines.
  std::uint64_t position = 0;
  // Base64.
  std::string data;
};

// What a connection uses of the rest of the live voice session, in the groups that call it; the
// application's object forwards each call to the function of the same name.

// The user's account: the socket opens with its access token.
class ConnectionAccount {
 public:
  virtual ~ConnectionAccount() = default;

  // The access token, refreshed when `force`; may block.
  virtual std::expected<std::string, backend::BackendError> get_access_token(bool force) = 0;
};

// The session's first message and the messages after it: the set-up, the writer that sends the
// voice's queue, and the reading and handling of the server's messages (inline on the
// connection's thread, as is the report of the set-up's completion).
class SessionMessages {
 public:
  virtual ~SessionMessages() = default;

  // The set-up message (its "setup" member holds model, generation config, the system
  // instruction, tools, transcription settings and the resumption value).
  virtual nlohmann::ordered_json live_setup_message(std::string_view system_instruction, std::string_view voice_name,
                                                    bool cross_chat, std::string_view modality,
                                                    const nlohmann::ordered_json& resumption,
                                                    const std::vector<std::string>& language_codes) = 0;
  virtual void upgrade_setup_to_live_38(nlohmann::ordered_json& setup) = 0;

  // Runs the voice's writer until its queue closes or the connection aborts it (blocks).
  virtual void voice_writer_task(VoiceContext context, std::shared_ptr<LiveSocketWriter> socket,
                                 OutboundSender queue, ReplyDeadline reply_deadline) = 0;

  virtual LiveEvents parse_live_server_message(const VoiceContext& context, std::string_view bytes,
                                               std::string& user_words, std::string& reply_words) = 0;
  virtual std::pair<bool, std::uint64_t> handle_live_session_event(const VoiceContext& context,
                                                                   LiveEvents events) = 0;
  // Once the server completes the set-up: reports how long the voice was offline before.
  virtual void report_voice_offline_time() = 0;
};

// The conversation's memory: what a voice that is not resumed is told first, and the words of
// the talk as the run loop collects them.
class ConversationMemory {
 public:
  virtual ~ConversationMemory() = default;

  virtual bool voice_mega_on() = 0;
  virtual std::string start_of_day_note() = 0;
  // The voice's context blocks followed by its own lines.
  virtual std::vector<ConversationLine> chat_memory_context(const VoiceContext& context) = 0;
  // The chat voice's conversation so far as one clientContent message (the last `own_lines` of
  // `lines` are the voice's own), none when empty.
  virtual std::optional<nlohmann::ordered_json> conversation_so_far(const std::vector<ConversationLine>& lines,
                                                                    std::size_t own_lines,
                                                                    const std::vector<VoiceImage>& images) = 0;
  // A screenshot of the voice's project as the live model takes it; none when it cannot be made
  // or is not in the project's screenshots folder.
  virtual std::optional<VoiceImage> screenshot_image(const VoiceContext& context, const VoiceScreenshot& shot) = 0;
  // The history message within `budget` bytes: (message, its bytes, its images); none when
  // nothing is left.
  virtual std::optional<std::tuple<nlohmann::ordered_json, std::size_t, std::size_t>> history_as_client_content(
      nlohmann::ordered_json message, std::size_t budget, bool keep_images) = 0;

  virtual LiveEvents flush_heard_words(const VoiceContext& context, std::string& user_words,
                                       std::uint64_t now_ms) = 0;
  virtual void record_user_turn_end(const VoiceContext& context, std::string& user_words,
                                    std::string& reply_words, LiveEvents& events) = 0;
};

// What else waits for the user, so that an idle connection stays open.
class PendingWork {
 public:
  virtual ~PendingWork() = default;

  // The pending-relay list holds news for `key`.
  virtual bool relay_pending_for(std::string_view key) = 0;
  // An agent question, permission card or review waits for the user.
  virtual bool ask_or_review_pending() = 0;
};

// The connection's reports, never failing towards the caller.
class ConnectionReports {
 public:
  virtual ~ConnectionReports() = default;

  virtual void voice_diag_event(std::string_view name, const nlohmann::ordered_json& fields) = 0;
  // The process-wide count of speech-gate events that met a closed queue.
  virtual std::uint64_t gate_events_closed() = 0;
};

// The groups a connection calls; each must outlive the connections.
struct ConnectionNeighbours {
  ConnectionAccount& account;
  SessionMessages& messages;
  ConversationMemory& memory;
  PendingWork& pending;
  ConnectionReports& reports;
};

// What every connection of the program shares.
struct ConnectionParts {
  ConnectionNeighbours neighbours;
  LiveSocketConnector& connector;
  // The connections' stalls and their "voice_connect" events.
  platform::Analytics& analytics;
  base::Runtime& runtime;
  base::Clock& clock;
  base::Logger& log;
  const platform::DataFolder& data;
};

// One connection's inputs, owned by the voice's lifecycle.
struct ConnectionInputs {
  std::string system_instruction;
  std::shared_ptr<std::atomic<bool>> stop;
  VoiceContext context;
  std::optional<std::string> resume_handle;
  // Messages queued while no connection was open.
  std::vector<VoiceOutbound> held;
  // The queue that collected messages while the voice was parked or being refreshed; none: not
  // given.
  OutboundSender handed_over;
  LinkReport& report;
};

ConnectionOutcome run_voice_connection(const ConnectionParts& parts, ConnectionInputs inputs);

}  // namespace lumo::voice::live
