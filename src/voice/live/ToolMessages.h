// The messages of the voice's answers to the live model: a tool's answer and its `toolResponse`,
// the background context the model takes in without answering, and the check that a routed
// request names its chat.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <string_view>
#include <variant>

namespace lumo::voice::live {

// {key: text}: a tool's one-member answer.
nlohmann::ordered_json keyed_answer(std::string_view key, std::string text);

// {"error": text}: the answer of a call that did nothing, and why.
nlohmann::ordered_json tool_error_answer(std::string text);

// {"toolResponse": {"functionResponses": [{"id", "name", "response"}]}} ("id" left out when
// `call_id` is empty); the answer goes in unchanged.
nlohmann::ordered_json tool_response_message(std::string call_id, std::string name,
                                             nlohmann::ordered_json answer);

// A `clientContent` user turn that tells the model the text is context it must not answer
// ("turnComplete" false).
nlohmann::ordered_json project_context_message(std::string_view text);

// The trimmed `target` of a routed request's arguments, or the error answer to send back when it
// names none.
std::variant<std::string, nlohmann::ordered_json> target_required_text(const nlohmann::ordered_json& args);

}  // namespace lumo::voice::live
