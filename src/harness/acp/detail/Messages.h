// The JSON-RPC 2.0 messages of an Agent Client Protocol connection, one per line: a line from
// the agent read as a request, a notification or an answer (or passed over, with the reason for
// the log), the protocol's errors, and the line that answers one of the agent's requests.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace lumo::harness::acp::detail {

using Json = nlohmann::ordered_json;

// JSON-RPC error codes the client reads.
inline constexpr std::int64_t kParseError = -32700;
inline constexpr std::int64_t kInvalidRequest = -32600;
inline constexpr std::int64_t kMethodNotFound = -32601;
inline constexpr std::int64_t kInvalidParams = -32602;
inline constexpr std::int64_t kInternalError = -32603;
inline constexpr std::int64_t kAuthRequired = -32000;

// An error of the protocol: the agent's own, or the connection's (code -32603, "Internal error",
// the text as data).
struct AcpError {
  std::int64_t code = kInternalError;
  std::string message;
  std::optional<Json> data;

  static AcpError internal(std::string text);
  // The message (its code when empty), then ": " and the data as indented JSON when there is data.
  std::string text() const;
};

using Answer = std::expected<Json, AcpError>;

// A request of the agent's, to be answered with its `id` as it came.
struct AgentRequest {
  std::string method;
  Json params;
  Json id;
};
// A notification of the agent's: nothing answers it.
struct AgentNotification {
  std::string method;
  Json params;
};
// The agent's answer to the request numbered `id`: its result, or its error.
struct AgentAnswer {
  std::int64_t id = 0;
  Answer answer;
};
// A line that is no message the client takes, and the log line that says so.
struct SkippedMessage {
  std::string log_line;
};
using AgentMessage = std::variant<AgentRequest, AgentNotification, AgentAnswer, SkippedMessage>;

// One line of the agent's output (a JSON object in the bounded parse): with a "method" a request
// (an "id" that is not null) or a notification, params an empty object when missing; otherwise
// an answer, which must have a whole-number id.
AgentMessage read_agent_message(std::string_view line);

// The line (ended by a line feed) that answers the agent's request `id`.
std::string answer_line(const Json& id, const Answer& answer);

}  // namespace lumo::harness::acp::detail
