#include "voice/tools/SessionTools.h"

#include "base/JsonTree.h"
#include "base/Log.h"
#include "base/Text.h"
#include "turn/RequestSending.h"
#include "voice/live/ToolAnswers.h"
#include "voice/tools/ToolDispatch.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace lumo::voice::live {

namespace {

using Json = nlohmann::ordered_json;

}  // namespace

void list_sessions_tool(const VoiceToolParts& parts, const VoiceToolCall& call) {
  call.answer(keyed_answer("sessions", parts.describe_sessions(call.context().folder)));
}

void start_from_tool(const VoiceToolParts& parts, const VoiceToolCall& call) {
  const std::string kind = base::to_lower(base::string_or_empty(call.args(), "kind"));
  const std::string project = base::string_or_empty(call.args(), "project");
  const std::uint64_t number = number_arg(call.args(), "number");
  Result<VoiceNewChat> started = parts.start_chat_from_github ? parts.start_chat_from_github(project, kind, number)
                                 : parts.chats ? turn::new_chat_for_voice(*parts.chats, project, kind, number)
                                               : Result<VoiceNewChat>(Error("Lumo can't start a chat by voice here"));
  if (!started) {
    call.answer(keyed_answer("error", started.error().message()));
    return;
  }
  call.answer(keyed_answer("status", started->status));
  turn::TypedRequest request;
  request.folder = started->folder;
  request.text = started->prompt;
  request.sid = started->sid;
  request.spoken = true;
  // Blocks while the new chat's first turn runs; its end reaches the chat like any turn's.
  if (const Result<turn::SendResult> sent = parts.send_request(request); !sent)
    parts.answers.log.line(fmt::format("[gemini] the new chat {} didn't get its first message: {}", started->sid,
                                       sent.error().message()));
}

void switch_session_tool(const VoiceToolParts& parts, const VoiceToolCall& call) {
  const std::string target = base::string_or_empty(call.args(), "target");
  Result<std::string> opened = parts.open_chat ? parts.open_chat(target)
                               : parts.chats   ? turn::open_project_by_voice(*parts.chats, target)
                                               : Result<std::string>(Error("Lumo can't switch chats by voice here"));
  call.answer(opened ? keyed_answer("status", *opened) : keyed_answer("error", opened.error().message()));
}

}  // namespace lumo::voice::live
