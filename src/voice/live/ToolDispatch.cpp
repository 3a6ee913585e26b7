#include "voice/live/ToolDispatch.h"

#include "base/Log.h"
#include "base/Runtime.h"
#include "base/Text.h"
#include "store/ChatStore.h"
#include "turn/RequestSending.h"
#include "voice/live/RelayQueue.h"
#include "voice/live/ToolCatalogue.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace lumo::voice::live {

namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view kSendClaude = "send_claude";
constexpr std::string_view kNoResultYet =
    "You have NO result yet; results arrive only as a message from Lumo.";

Json error_answer(std::string text) {
  Json answer = Json::object();
  answer["error"] = std::move(text);
  return answer;
}

std::string string_argument(const Json& args, std::string_view key) {
  if (!args.is_object()) return {};
  const auto found = args.find(key);
  return found != args.end() && found->is_string() ? found->get<std::string>() : std::string();
}

}  // namespace

void VoiceToolDispatch::dispatch_voice_tool_call(VoiceContext context, std::string name, std::string id,
                                                 Json args) {
  m_parts.answers.log.line(fmt::format("[gemini] tool {} ({})", name, context.key));
  if (name == kSendClaude) {
    send_to_agent(std::move(context), std::move(id), string_argument(args, "instruction"));
    return;
  }
  const std::string error =
      is_voice_tool_name(name)
          ? fmt::format(
                "{} can't be done by voice in this version of Lumo — tell the user, and offer to pass the "
                "request to the agent with send_claude instead.",
                name)
          : std::string("unknown tool");
  answer_voice_tool(m_parts.answers, context, id, name, error_answer(error));
}

void VoiceToolDispatch::send_to_agent(VoiceContext context, std::string id, std::string instruction) {
  // A request by voice goes to the voice's own chat: the cross-chat voice would have to route it,
  // and nothing sends it to whichever chat happens to be active.
  if (!context.sid) {
    answer_voice_tool(
        m_parts.answers, context, id, kSendClaude,
        error_answer("Not sent: this voice serves several chats and can't pass a request to one of "
                     "them yet — tell the user to ask in the chat's own voice."));
    return;
  }
  const std::string text(base::trim(instruction));
  if (text.empty()) {
    answer_voice_tool(m_parts.answers, context, id, kSendClaude,
                      error_answer("Not sent: the instruction is empty — ask the user what they want done."));
    return;
  }
  auto job = [this, context, id = std::move(id), text]() mutable {
    const std::string sid = *context.sid;
    if (!store::load_session(m_parts.answers.data, context.folder, sid)) {
      answer_voice_tool(m_parts.answers, context, id, kSendClaude,
                        error_answer("Not sent: this voice's chat no longer exists."));
      return;
    }
    Json answer = Json::object();
    answer["result"] = "sent";
    answer["note"] = std::string(kNoResultYet);
    answer_voice_tool(m_parts.answers, context, id, kSendClaude, std::move(answer));
    turn::TypedRequest request;
    request.folder = context.folder;
    request.text = text;
    request.sid = sid;
    // Blocks while the turn runs; its result reaches the voice as the turn's relay.
    const Result<turn::SendResult> sent = m_parts.sender.send_typed_request(request);
    if (sent) return;
    m_parts.answers.log.line(fmt::format("[gemini] the request by voice didn't reach the agent of {}: {}",
                                         sid, sent.error().message()));
    m_parts.relays.queue_voice_relay(
        sid, RelayKind::Reply,
        fmt::format("The request you passed on didn't reach the agent ({}). Tell the "
                    "user, briefly.",
                    sent.error().message()),
        0, ChatRef{context.folder, sid}, std::nullopt);
  };
  m_parts.runtime.spawn_blocking(std::move(job), [log = &m_parts.answers.log](base::BlockingEnd end) {
    if (end.how != base::BlockingEnd::How::Finished)
      log->line(fmt::format("[gemini] the send_claude task ended early: {}", end.describe()));
  });
}

}  // namespace lumo::voice::live
