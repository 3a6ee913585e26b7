#include "voice/live/SendClaudeTool.h"

#include "base/Log.h"
#include "base/Text.h"
#include "platform/DataFolder.h"
#include "records/Session.h"
#include "store/ChatStore.h"
#include "store/Transcript.h"
#include "turn/ChatRelay.h"
#include "turn/RequestSending.h"
#include "voice/delivery/SendCheckRecord.h"
#include "voice/live/GeminiSession.h"
#include "voice/live/RelayQueue.h"
#include "voice/live/RelayTexts.h"
#include "voice/live/SpokenRequests.h"
#include "voice/live/ToolDispatch.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace lumo::voice::live {

namespace {

using Json = nlohmann::ordered_json;

// What the voice says of a turn that ended: the agent's answer to the request, or that the turn
// failed; nothing after a stop (the user stopped it) or when the turn left no entry.
std::optional<std::string> turn_result_news(const platform::DataFolder& data, std::string_view folder,
                                            std::string_view sid, std::string_view request) {
  const std::vector<Json> tail = store::read_transcript_tail(data, folder, store::ChatId(sid), 8);
  for (auto entry = tail.rbegin(); entry != tail.rend(); ++entry) {
    const std::string kind = entry->value("kind", std::string());
    const std::string text = entry->value("text", std::string());
    if (kind == "agent") {
      if (turn::reply_says_stopped(base::trim(text))) return std::nullopt;
      return agent_finished_relay_text(request, text);
    }
    if (kind == "error")
      return fmt::format("The agent's turn failed ({}). Tell the user, briefly.", base::trim(text));
    if (kind == "stopped" || kind == "user") return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

void send_claude_tool(const VoiceToolParts& parts, const VoiceToolCall& call) {
  const VoiceContext& context = call.context();
  // A request by voice goes to the voice's own chat: the cross-chat voice would have to route it,
  // and nothing sends it to whichever chat happens to be active.
  if (!context.sid) {
    call.answer(tool_error_answer(
        "Not sent: this voice serves several chats and can't pass a request to one of them yet — tell "
        "the user to ask in the chat's own voice."));
    return;
  }
  const std::string text(base::trim(text_arg(call.args(), "instruction")));
  if (text.empty()) {
    call.answer(tool_error_answer("Not sent: the instruction is empty — ask the user what they want done."));
    return;
  }
  const std::string& sid = *context.sid;
  const std::optional<records::Session> chat = store::load_session(parts.answers.data, context.folder, sid);
  if (!chat) {
    call.answer(tool_error_answer("Not sent: this voice's chat no longer exists."));
    return;
  }
  const std::string title(base::trim(chat->title));
  call.answer(sent_answer(title.empty() ? "this chat" : title, false, std::nullopt));
  deliver_spoken_request(parts, sid, ChatRef{context.folder, sid}, text);
}

void deliver_spoken_request(const VoiceToolParts& parts, std::string_view voice_key, const ChatRef& chat,
                            std::string text, std::string_view how) {
  // The request is in flight until its send returns: the turn ended, or it waits in the chat's
  // queue (which a later turn answers).
  InflightVoiceRequests& inflight = parts.relays.session().inflight_requests;
  const std::uint64_t in_flight = inflight.register_inflight_voice_request(std::string(voice_key), text);
  turn::TypedRequest request;
  request.folder = chat.folder;
  request.text = text;
  request.sid = chat.sid;
  request.spoken = true;
  delivery::record_spoken_send(parts.relays.session().send_check, chat.sid, how, text,
                               parts.answers.clock.now_unix_ms());
  // Blocks while the turn runs; the turn's end is the agent's result for the voice to relay.
  const Result<turn::SendResult> sent = parts.send_request(request);
  inflight.finish_inflight_voice_request(in_flight);
  const std::string key(voice_key);
  if (sent) {
    if (sent->mode != "sent") return;  // queued or steered: a later turn answers it
    if (auto news = turn_result_news(parts.answers.data, chat.folder, chat.sid, text))
      parts.relays.queue_voice_relay(key, RelayKind::Reply, *news, 0, chat, std::nullopt);
    return;
  }
  parts.answers.log.line(fmt::format("[gemini] the request by voice didn't reach the agent of {}: {}", chat.sid,
                                     sent.error().message()));
  parts.relays.queue_voice_relay(key, RelayKind::Reply,
                                 fmt::format("The request you passed on didn't reach the agent ({}). Tell the "
                                             "user, briefly.",
                                             sent.error().message()),
                                 0, chat, std::nullopt);
}

}  // namespace lumo::voice::live
