/*
 * Closes a tool call: stores the answer in the call's record, reports how long the tool took and
 * queues the message for the model. The generation check comes first, so an answer for an older
 * connection leaves the start time untaken and queues nothing. The tool_calls lock is released
 * before analytics and posting.
 */
#include "voice/live/ToolAnswers.h"

#include "backend/AnalyticsQueue.h"
#include "base/Clock.h"
#include "base/JsonTree.h"
#include "base/Log.h"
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

}  // namespace

void answer_voice_tool(const ToolAnswerParts& parts, const VoiceContext& context, std::string_view call_id,
                       std::string_view name, Json answer) {
  if (call_id.empty()) return;
  VoiceCells& cells = *context.cells;
  {
    std::lock_guard lock(cells.tool_calls.lock);
    const auto record = std::find_if(cells.tool_calls.value.begin(), cells.tool_calls.value.end(),
                                     [&](const ToolCallRecord& call) { return call.id == call_id; });
    // A call without a record is still answered, just not stored for a repeat.
    if (record != cells.tool_calls.value.end()) {
      if (record->socket_generation != cells.socket_generation.load()) {
        parts.log.line(fmt::format(
            "[gemini] dropping the answer to {} ({}): it belongs to an older connection", name, call_id));
        return;
      }
      // Stored as its own value, because `answer` is moved into the message below.
      record->answer = records::JsonValue(answer);
    }
  }
  // take also runs without analytics, so the entry leaves the table either way.
  if (const auto started = parts.starts.take(call_id); started && parts.analytics) {
    const std::uint64_t now = parts.clock.now_unix_ms();
    Json props = Json::object();
    props["tool"] = std::string(name);
    // Guards the unsigned subtraction: a clock set back gives 0, not a huge number.
    props["tool_ms"] = now > *started ? now - *started : 0;
    props["mode"] = std::string(turn::CrossChatVoice::from_settings(platform::read_settings(parts.data)).mode_name());
    parts.analytics->track_event("voice_tool_done", props);
  }
  const Json message = tool_response_message(std::string(call_id), std::string(name), std::move(answer));
  post_voice_message(context.link(), VoiceOutbound::json(base::compact_json(message), true));
}

}  // namespace lumo::voice::live
