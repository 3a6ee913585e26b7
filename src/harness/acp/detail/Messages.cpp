/*
 * Turns one line of agent output into a typed message, and an answer into the line that carries
 * it. Reading goes by shape: a "method" decides first, then the id, and a line that fits nothing
 * becomes a skipped message with its log text. The code here keeps no state between calls.
 */
#include "harness/acp/detail/Messages.h"

#include "base/JsonLines.h"
#include "base/JsonTree.h"

#include <fmt/format.h>

namespace lumo::harness::acp::detail {

namespace {

// Missing or mistyped members leave the defaults: `{"code": "7"}` gives code -32603 and an empty
// message, which `text()` shows as "-32603".
AcpError read_error(const Json& error) {
  if (!error.is_object()) return AcpError{kInternalError, "the agent's error isn't an object", std::nullopt};
  AcpError out;
  auto code = error.find("code");
  if (code != error.end() && code->is_number_integer()) out.code = code->get<std::int64_t>();
  if (const std::string* message = base::string_member(error, "message")) out.message = *message;
  auto data = error.find("data");
  if (data != error.end()) out.data = *data;
  return out;
}

}  // namespace

AcpError AcpError::internal(std::string text) {
  return AcpError{kInternalError, "Internal error", Json(std::move(text))};
}

std::string AcpError::text() const {
  std::string out = message.empty() ? std::to_string(code) : message;
  // The replace handler matters for invalid UTF-8, on which `dump` would otherwise throw. String
  // data keeps its JSON quotes: "Internal error" with the data "gone" reads `Internal error:
  // "gone"`.
  if (data) out += ": " + data->dump(2, ' ', false, Json::error_handler_t::replace);
  return out;
}

AgentMessage read_agent_message(std::string_view line) {
  // Read as JSON lines are: a string JavaScript cut inside a surrogate pair costs that half only.
  auto parsed = base::parse_json_line(line);
  if (!parsed || !parsed->is_object())
    return SkippedMessage{
        fmt::format("[acp] skipped a line from the agent that isn't a JSON-RPC message ({} bytes)", line.size())};
  Json message = std::move(*parsed);
  auto id = message.find("id");
  // An id of null counts as none, so a method that comes with it is a notification.
  const bool has_id = id != message.end() && !id->is_null();
  if (const std::string* method = base::string_member(message, "method")) {
    Json params = message.contains("params") ? message["params"] : Json::object();
    if (has_id) return AgentRequest{*method, std::move(params), *id};
    return AgentNotification{*method, std::move(params)};
  }
  if (!has_id || !id->is_number_integer())
    return SkippedMessage{"[acp] skipped a message from the agent that is neither a request, a notification nor an answer"};
  // Starts out as an error, so an object with neither member still reads as a failed answer to
  // that id. When both are present the result wins, even a null one.
  AgentAnswer answer{id->get<std::int64_t>(),
                     std::unexpected(AcpError::internal("the agent's answer has neither a result nor an error"))};
  if (auto result = message.find("result"); result != message.end())
    answer.answer = std::move(*result);
  else if (auto error = message.find("error"); error != message.end())
    answer.answer = std::unexpected(read_error(*error));
  return answer;
}

std::string answer_line(const Json& id, const Answer& answer) {
  Json message = Json::object();
  message["jsonrpc"] = "2.0";
  message["id"] = id;
  if (answer) {
    message["result"] = *answer;
  } else {
    Json error = Json::object();
    error["code"] = answer.error().code;
    error["message"] = answer.error().message;
    if (answer.error().data) error["data"] = *answer.error().data;
    message["error"] = std::move(error);
  }
  // Messages are split at line feeds, so the one added below has to be the only one in the line.
  std::string line = base::compact_json(message);
  line += '\n';
  return line;
}

}  // namespace lumo::harness::acp::detail
