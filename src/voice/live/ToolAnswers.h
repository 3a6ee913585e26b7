// How the voice answers the live model: the `toolResponse` message of one tool call and the one
// path every tool's answer takes back to the model, the background context the model takes in
// without answering, and the check that a routed request names its chat.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>

namespace lumo::backend {
class AnalyticsQueue;
}
namespace lumo::base {
class Clock;
class Logger;
}  // namespace lumo::base
namespace lumo::platform {
class DataFolder;
}

namespace lumo::voice::live {

struct VoiceContext;

// When each tool call arrived (Unix ms), by call id, for every voice of the program: the reader
// notes a call as it arrives, the answer takes it out to measure the tool's time.
class ToolCallStarts {
 public:
  // Before the id goes in, a table holding more than 200 ids is emptied whole.
  void note_call(std::string id, std::uint64_t now_ms);
  std::optional<std::uint64_t> take(std::string_view id);

 private:
  std::mutex m_lock;
  std::unordered_map<std::string, std::uint64_t> m_started;
};

struct ToolAnswerParts {
  ToolCallStarts& starts;
  const platform::DataFolder& data;
  base::Clock& clock;
  base::Logger& log;
  // None in a program without analytics.
  backend::AnalyticsQueue* analytics;
};

// Sends one tool call's answer to the live model on the voice's current connection. An answer
// without a call id is dropped; one for a call an older socket received is dropped with a log
// line. Otherwise the answer is kept with the call (a repeated call gets it again), the tool's
// time is reported once, and the `toolResponse` is queued.
void answer_voice_tool(const ToolAnswerParts& parts, const VoiceContext& context, std::string_view call_id,
                       std::string_view name, nlohmann::ordered_json answer);

// {key: text}: a tool's one-member answer.
nlohmann::ordered_json keyed_answer(std::string_view key, std::string text);

// {"error": text}: the answer of a call that did nothing, and why.
nlohmann::ordered_json tool_error_answer(std::string text);

// {"toolResponse": {"functionResponses": [{"id", "name", "response"}]}}; the answer goes in
// unchanged.
nlohmann::ordered_json tool_response_message(std::string call_id, std::string name,
                                             nlohmann::ordered_json answer);

// A `clientContent` user turn that tells the model the text is context it must not answer
// ("turnComplete" false).
nlohmann::ordered_json project_context_message(std::string_view text);

// The trimmed `target` of a routed request's arguments, or the error answer to send back when it
// names none.
std::variant<std::string, nlohmann::ordered_json> target_required_text(const nlohmann::ordered_json& args);

}  // namespace lumo::voice::live
