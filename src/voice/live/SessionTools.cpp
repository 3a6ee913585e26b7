/*
 * Answers the voice's question about the project's chats with a JSON object holding one
 * description of the call's folder.
 */
#include "voice/live/SessionTools.h"

#include "voice/live/ToolDispatch.h"

namespace lumo::voice::live {

void list_sessions_tool(const VoiceToolParts& parts, const VoiceToolCall& call) {
  nlohmann::ordered_json answer = nlohmann::ordered_json::object();
  answer["sessions"] = parts.describe_sessions(call.context().folder);
  call.answer(std::move(answer));
}

}  // namespace lumo::voice::live
