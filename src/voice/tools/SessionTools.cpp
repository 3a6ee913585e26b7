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

Result<std::string> NoVoiceSessionChats::open_chat(std::string_view) {
  return Error("Lumo can't switch chats by voice here");
}

Result<VoiceNewChat> NoVoiceSessionChats::start_chat_from_github(std::string_view, std::string_view, std::uint64_t) {
  return Error("Lumo can't start a chat by voice here");
}

Result<turn::SendResult> NoVoiceSessionChats::send_request(const turn::TypedRequest&) {
  return Error("no request goes to an agent here");
}

VoiceSessionChats& no_voice_session_chats() {
  static NoVoiceSessionChats none;
  return none;
}

void list_sessions_tool(const VoiceToolParts& parts, const VoiceToolCall& call) {
  call.answer(keyed_answer("sessions", parts.sessions.describe_sessions(call.context().folder)));
}

void start_from_tool(const VoiceToolParts& parts, const VoiceToolCall& call) {
  const std::string kind = base::to_lower(base::string_or_empty(call.args(), "kind"));
  const std::string project = base::string_or_empty(call.args(), "project");
  const std::uint64_t number = number_arg(call.args(), "number");
  Result<VoiceNewChat> started = parts.sessions.start_chat_from_github(project, kind, number);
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
  if (const Result<turn::SendResult> sent = parts.sessions.send_request(request); !sent)
    parts.answers.log.line(fmt::format("[gemini] the new chat {} didn't get its first message: {}", started->sid,
                                       sent.error().message()));
}

void switch_session_tool(const VoiceToolParts& parts, const VoiceToolCall& call) {
  const std::string target = base::string_or_empty(call.args(), "target");
  Result<std::string> opened = parts.sessions.open_chat(target);
  call.answer(opened ? keyed_answer("status", *opened) : keyed_answer("error", opened.error().message()));
}

}  // namespace lumo::voice::live
