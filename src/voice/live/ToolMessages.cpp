/*
 * Builds the JSON values that go back to the live model, one member at a time so that the ordered
 * type keeps them in the order written. An answer is made first, then wrapped with its call's id
 * and name into a message; the functions keep no state and send nothing themselves.
 */
#include "voice/live/ToolMessages.h"

#include "base/JsonTree.h"

#include <nlohmann/json.hpp>

#include <optional>

namespace lumo::voice::live {

namespace {

using Json = nlohmann::ordered_json;

// Ends in a space because the context text is appended directly to it.
constexpr std::string_view kContextPrefix =
    "(Project context for your awareness — do not respond to this message.) ";
constexpr std::string_view kTargetMissingError =
    "Not sent: target is required — give the session's id (find_target's target, or its `current` for the "
    "current "
    "session; CURRENT in list_targets). If you don't know which session, ask the user.";

}  // namespace

nlohmann::ordered_json keyed_answer(std::string_view key, std::string text) {
  nlohmann::ordered_json answer = nlohmann::ordered_json::object();
  answer[std::string(key)] = std::move(text);
  return answer;
}

nlohmann::ordered_json tool_error_answer(std::string text) {
  return keyed_answer("error", std::move(text));
}

// For id "7", name "read_tasks" and answer {"result": "x"} the single response is {"id": "7",
// "name": "read_tasks", "response": {"result": "x"}}.
Json tool_response_message(std::string call_id, std::string name, Json answer) {
  Json response = Json::object();
  // A call that came without an id is answered without one.
  if (!call_id.empty()) response["id"] = std::move(call_id);
  response["name"] = std::move(name);
  response["response"] = std::move(answer);
  Json inner = Json::object();
  // The format takes a list of responses, so even a single answer is wrapped in an array.
  inner["functionResponses"] = Json::array();
  inner["functionResponses"].push_back(std::move(response));
  Json message = Json::object();
  message["toolResponse"] = std::move(inner);
  return message;
}

Json project_context_message(std::string_view text) {
  Json part = Json::object();
  part["text"] = std::string(kContextPrefix) + std::string(text);
  Json turn = Json::object();
  turn["role"] = "user";
  turn["parts"] = Json::array();
  turn["parts"].push_back(std::move(part));
  Json content = Json::object();
  content["turns"] = Json::array();
  content["turns"].push_back(std::move(turn));
  // Leaves the turn open, so the model takes the text in without starting a reply.
  content["turnComplete"] = false;
  Json message = Json::object();
  message["clientContent"] = std::move(content);
  return message;
}

// Callers tell the two outcomes apart by the variant's alternative: a string is the target, JSON
// is a ready answer for the call.
std::variant<std::string, Json> target_required_text(const Json& args) {
  if (std::optional<std::string> target = base::trimmed_string_or_none(args, "target")) return std::move(*target);
  Json error = Json::object();
  error["error"] = std::string(kTargetMissingError);
  return error;
}

}  // namespace lumo::voice::live
