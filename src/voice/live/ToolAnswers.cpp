#include "voice/live/ToolAnswers.h"

#include "backend/AnalyticsQueue.h"
#include "base/Clock.h"
#include "base/JsonTree.h"
#include "base/Log.h"
#include "base/Text.h"
#include "platform/DataFolder.h"
#include "platform/Settings.h"
#include "turn/ChatRelay.h"
#include "voice/live/VoiceContext.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>

namespace lumo::voice::live {

namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view kContextPrefix =
    "(Project context for your awareness — do not respond to this message.) ";
constexpr std::string_view kTargetMissingError =
    "Not sent: target is required — give the session's id (find_target's target, or its `current` for the "
    "current "
    "session; CURRENT in list_targets). If you don't know which session, ask the user.";

constexpr std::size_t kMaxCallStarts = 200;

}  // namespace

void ToolCallStarts::note_call(std::string id, std::uint64_t now_ms) {
  std::lock_guard lock(m_lock);
  if (m_started.size() > kMaxCallStarts) m_started.clear();
  m_started[std::move(id)] = now_ms;
}

std::optional<std::uint64_t> ToolCallStarts::take(std::string_view id) {
  std::lock_guard lock(m_lock);
  const auto found = m_started.find(std::string(id));
  if (found == m_started.end()) return std::nullopt;
  const std::uint64_t at = found->second;
  m_started.erase(found);
  return at;
}

nlohmann::ordered_json keyed_answer(std::string_view key, std::string text) {
  nlohmann::ordered_json answer = nlohmann::ordered_json::object();
  answer[std::string(key)] = std::move(text);
  return answer;
}

nlohmann::ordered_json tool_error_answer(std::string text) {
  return keyed_answer("error", std::move(text));
}

void answer_voice_tool(const ToolAnswerParts& parts, const VoiceContext& context, std::string_view call_id,
                       std::string_view name, Json answer) {
  if (call_id.empty()) return;
  VoiceCells& cells = *context.cells;
  {
    std::lock_guard lock(cells.tool_calls.lock);
    const auto record = std::find_if(cells.tool_calls.value.begin(), cells.tool_calls.value.end(),
                                     [&](const ToolCallRecord& call) { return call.id == call_id; });
    if (record != cells.tool_calls.value.end()) {
      if (record->socket_generation != cells.socket_generation.load()) {
        parts.log.line(fmt::format(
            "[gemini] dropping the answer to {} ({}): it belongs to an older connection", name, call_id));
        return;
      }
      record->answer = records::JsonValue(answer);
    }
  }
  if (const auto started = parts.starts.take(call_id); started && parts.analytics) {
    const std::uint64_t now = parts.clock.now_unix_ms();
    Json props = Json::object();
    props["tool"] = std::string(name);
    props["tool_ms"] = now > *started ? now - *started : 0;
    props["mode"] = std::string(turn::CrossChatVoice::from_settings(platform::read_settings(parts.data)).mode_name());
    parts.analytics->track_event("voice_tool_done", props);
  }
  const Json message = tool_response_message(std::string(call_id), std::string(name), std::move(answer));
  post_voice_message(context.link(), VoiceOutbound::json(base::compact_json(message), true));
}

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
  if (std::optional<std::string> target = base::trimmed_string_or_none(args, "target")) return std::move(*target);
  Json error = Json::object();
  error["error"] = std::string(kTargetMissingError);
  return error;
}

}  // namespace lumo::voice::live
