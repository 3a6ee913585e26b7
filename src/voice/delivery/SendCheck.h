// The send check: shortly after a chat voice's turn in which it spoke and sent nothing, Lumo's
// server is shown the chat's recent talk and state and says whether the voice promised a request
// it never sent; Lumo then sends it itself (the backup send) and tells the voice, or corrects a
// voice that said the agent is working while nothing runs.
#pragma once

#include "base/Forward.h"
#include "platform/Forward.h"
#include "records/JsonValue.h"
#include "voice/live/SendCheckRecord.h"
#include "voice/live/VoiceContext.h"
#include "workspace/Forward.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::turn {
class AskState;
class ReviewState;
}  // namespace lumo::turn
namespace lumo::voice::live {
class InflightVoiceRequests;
}

namespace lumo::voice::delivery {

// How long after the turn's end the check looks.
inline constexpr std::uint64_t kSendCheckDelayMs = 1500;

// The chat's state as the check sends it.
struct SendCheckState {
  bool running = false;
  std::vector<std::string> running_on;  // the voice's spoken requests in flight
  bool setting_up = false;
  std::vector<std::string> queued;  // the chat's waiting requests, in queue order
  std::optional<std::string> question;  // the agent's question waiting for the user
};

// A request the voice promised and did not send: the trimmed request, and whether it was meant
// for a new chat.
struct MissedSend {
  std::string request;
  bool new_chat = false;
  bool operator==(const MissedSend&) const = default;
};

// The "sendcheck" body: {"chat", "agent", "user", "lumo", "timeline", "state"}, every text
// trimmed and cut to 4000 characters, at most 20 queued texts.
nlohmann::ordered_json send_check_request_body(std::string_view chat_label, std::string_view agent_name,
                                               const std::vector<SendCheckEntry>& timeline,
                                               const SendCheckState& state, std::string_view user_words,
                                               std::string_view voice_words);
// The answer's missed send: "missed_send" exactly true and a "request" that is not blank.
std::optional<MissedSend> parse_missed_send(const nlohmann::ordered_json& answer);
// Equal once runs of white space are one space, the ends trimmed and the texts lower-cased.
bool same_request_text(std::string_view a, std::string_view b);
// Whether `request` is one of the chat's recent deliveries or of the voice's requests in flight.
bool already_delivered(std::string_view request, const std::vector<std::string>& deliveries,
                       const std::vector<std::string>& running_on);

// The server's side of the check. Both block (the check runs on a blocking worker).
class SendCheckServer {
 public:
  virtual ~SendCheckServer() = default;
  // The server's "sendcheck" call: its answer, or none when it was skipped or failed (the call has
  // logged why).
  virtual std::optional<records::JsonValue> send_check_call(records::JsonValue body) = 0;
  virtual void track_event(std::string_view name, const records::JsonValue& properties) = 0;
};

// What the check does to a voice and its chats once it has the server's answer.
class SendCheckVoice {
 public:
  virtual ~SendCheckVoice() = default;
  // A note the voice takes in without answering; dropped when the voice has no connection.
  virtual void post_project_context(const live::VoiceContext& voice, std::string text) = 0;
  // The missed request delivered to the voice's own chat as a spoken request without a tool call.
  virtual void deliver(const live::VoiceContext& voice, std::string request) = 0;
  // A new chat of the voice's project started for the missed request; returns at once.
  virtual void start_new_chat(const live::VoiceContext& voice, std::string request) = 0;
};

// What the check reaches; every neighbour outlives the checks it runs.
struct SendCheckParts {
  const platform::DataFolder& data;
  base::Clock& clock;
  base::Logger& log;
  SendCheckRecord& record;
  const live::InflightVoiceRequests& inflight;
  const platform::TurnRegistry& turns;
  const platform::RequestQueue& queue;
  const workspace::SetupTable& setups;
  const turn::AskState& cards;
  const turn::ReviewState& review;
  SendCheckServer& server;
  SendCheckVoice& voice;
};

// The check of one turn's end, as a task on a blocking worker of `runtime`: `sends_at_end` is the
// voice's send counter when the turn ended; `user_words` and `voice_words` what the user and the
// voice said in it. Nobody waits for it.
void run_send_check(base::Runtime& runtime, const SendCheckParts& parts, live::VoiceContext voice,
                    std::uint64_t sends_at_end, std::string user_words, std::string voice_words);

// The same check on the calling thread: it waits kSendCheckDelayMs on the parts' clock first.
void send_check_now(const SendCheckParts& parts, const live::VoiceContext& voice, std::uint64_t sends_at_end,
                    std::string_view user_words, std::string_view voice_words);

}  // namespace lumo::voice::delivery
