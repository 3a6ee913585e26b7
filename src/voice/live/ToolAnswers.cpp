#include "voice/live/ToolAnswers.h"

#include "base/Text.h"

#include <nlohmann/json.hpp>

namespace lumo::voice::live {

namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view kContextPrefix =
    "(Project context for your awareness — do not respond to this message.) ";
constexpr std::string_view kTargetRequired =
    "Not sent: target is required — give the session's id (find_target's target, or its `current` for the "
    "current "
    "session; CURRENT in list_targets). If you don't know which session, ask the user.";

}  // namespace

Json tool_response_message(std::string call_id, std::string name, Json answer) {
  Json response = Json::object();
  response["id"] = std::move(call_id);
  response["name"] = std::move(name);
  response["response"] = std::move(answer);
  Json inner = Json::object();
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
  content["turnComplete"] = false;
  Json message = Json::object();
  message["clientContent"] = std::move(content);
  return message;
}

std::variant<std::string, Json> target_required_text(const Json& args) {
  if (args.is_object()) {
    const auto found = args.find("target");
    if (found != args.end() && found->is_string()) {
      const std::string_view target = base::trim(found->get_ref<const std::string&>());
      if (!target.empty()) return std::string(target);
    }
  }
  Json error = Json::object();
  error["error"] = std::string(kTargetRequired);
  return error;
}

}  // namespace lumo::voice::live
