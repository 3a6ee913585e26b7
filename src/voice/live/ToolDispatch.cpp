/*
 * Routes each tool call by name to the function that carries it out, and answers with an error
 * when no branch takes it. Sending a request to an agent is done here: a blocking task answers the
 * call first, then runs the whole turn and queues its outcome as a relay for the voice to speak.
 * The task and its end callback share one flag that decides which of them answers the call. Both
 * hold copies of the answer parts, so neither needs the dispatcher to stay alive.
 */
#include "voice/live/ToolDispatch.h"

#include "base/Log.h"
#include "base/Runtime.h"
#include "base/Text.h"
#include "platform/DataFolder.h"
#include "store/ChatStore.h"
#include "store/Transcript.h"
#include "turn/ChatRelay.h"
#include "turn/RequestSending.h"
#include "voice/live/AgentSwitchTool.h"
#include "voice/live/ReadTasksTool.h"
#include "voice/live/AnswerTools.h"
#include "voice/live/RelayQueue.h"
#include "voice/live/SpokenRequests.h"
#include "voice/live/StartStopTools.h"
#include "voice/live/ToolCatalogue.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <memory>

namespace lumo::voice::live {

namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view kSendToAgentTool = "send_claude";

Json tool_error_answer(std::string text) {
  Json answer = Json::object();
  answer["error"] = std::move(text);
  return answer;
}

// Arguments come from the model and may have any shape: a missing key, a value that is not a
// string, or arguments that are not an object all give an empty string, which send_to_agent then
// refuses.
std::string string_arg_or_empty(const Json& args, std::string_view key) {
  if (!args.is_object()) return {};
  const auto found = args.find(key);
  return found != args.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// What the voice says of a turn that ended: the agent's answer, or that the turn failed; nothing
// after a stop (the user stopped it) or when the turn left no entry.
std::optional<std::string> turn_result_news(const platform::DataFolder& data, std::string_view folder,
                                            std::string_view sid) {
  // Looks at no more than the last 8 entries, newest first, and takes the first kind that settles
  // the matter. With user, agent, and then an entry of some other kind at the end, the last is
  // skipped and the agent's text is returned.
  const std::vector<Json> tail = store::read_transcript_tail(data, folder, store::ChatId(sid), 8);
  for (auto entry = tail.rbegin(); entry != tail.rend(); ++entry) {
    const std::string kind = entry->value("kind", std::string());
    const std::string text = entry->value("text", std::string());
    if (kind == "agent") return turn::reply_relay_text(text);
    if (kind == "error")
      return fmt::format("The agent's turn failed ({}). Tell the user, briefly.", base::trim(text));
    // Stopping at a `user` entry keeps the reply of an earlier turn from being told as the result
    // of this one.
    if (kind == "stopped" || kind == "user") return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

void VoiceToolDispatch::dispatch_voice_tool_call(VoiceContext context, std::string name, std::string id,
                                                 Json args) {
  // Logged before any branch, since the branches move `context` away.
  m_parts.answers.log.line(fmt::format("[gemini] tool {} ({})", name, context.key));
  if (name == kSendToAgentTool) {
    send_to_agent(std::move(context), std::move(id), string_arg_or_empty(args, "instruction"));
    return;
  }
  if (name == kScreenshotTool) {
    start_screenshot_tool(m_parts.answers, m_parts.runtime, m_parts.screenshot, std::move(context), std::move(id));
    return;
  }
  if (name == "chain") return run_chain_tool(m_parts, std::move(context), std::move(id), std::move(args));
  if (name == "stop_agent") return run_stop_tool(m_parts, std::move(context), std::move(id), std::move(args));
  if (name == "new_workspace") return run_new_workspace_tool(m_parts, std::move(context), std::move(id), std::move(args));
  if (name == "switch_harness") return run_switch_harness(m_parts, std::move(context), std::move(id), std::move(args));
  if (name == "read_tasks") return read_tasks_tool(m_parts, std::move(context), std::move(id));
  // Without `answering` this test fails and the call falls through to the error at the end, so the
  // pointer is not followed when null.
  if (name == "answer_ask" && m_parts.answering)
    return answer_voice_tool(m_parts.answers, context, id, name, m_parts.answering->answer_ask(context, args));
  if (name == "answer_review" && m_parts.answering)
    return answer_voice_tool(m_parts.answers, context, id, name, m_parts.answering->answer_review(context, args));
  // A known name that no branch took, such as `answer_ask` without `answering`, gets a sentence
  // the voice can pass on to the user. Any other name gets the bare "unknown tool".
  const std::string error =
      is_voice_tool_name(name)
          ? fmt::format(
                "{} can't be done by voice in this version of Lumo — tell the user, and offer to pass the "
                "request to the agent with send_claude instead.",
                name)
          : std::string("unknown tool");
  answer_voice_tool(m_parts.answers, context, id, name, tool_error_answer(error));
}

// Checks the chat and the text, then leaves the rest to a blocking task, because the send lasts as
// long as the agent's turn. The task keeps the address of the object that `m_parts.relays` refers
// to, so that object must outlive the task even though the dispatcher need not.
void VoiceToolDispatch::send_to_agent(VoiceContext context, std::string id, std::string instruction) {
  // A request by voice goes to the voice's own chat: the cross-chat voice would have to route it,
  // and nothing sends it to whichever chat happens to be active.
  if (!context.sid) {
    answer_voice_tool(
        m_parts.answers, context, id, kSendToAgentTool,
        tool_error_answer("Not sent: this voice serves several chats and can't pass a request to one of "
                          "them yet — tell the user to ask in the chat's own voice."));
    return;
  }
  // Trimmed first, so an instruction of blanks alone counts as empty.
  const std::string text(base::trim(instruction));
  if (text.empty()) {
    answer_voice_tool(
        m_parts.answers, context, id, kSendToAgentTool,
        tool_error_answer("Not sent: the instruction is empty — ask the user what they want done."));
    return;
  }
  // The call is answered as soon as its chat is known to be there; a task that ends before that
  // (the runtime shutting down, a fault) still answers it.
  auto answered = std::make_shared<std::atomic<bool>>(false);
  // The task holds what it uses itself: it may outlive the dispatcher.
  auto job = [parts = m_parts.answers, send = m_parts.send_request, relays = &m_parts.relays, context, id,
              text, answered]() mutable {
    const std::string sid = *context.sid;
    // Set before the task gives its first answer: the end callback tests this flag, and a second
    // answer to the same call must not follow.
    answered->store(true);
    if (!store::load_session(parts.data, context.folder, sid)) {
      answer_voice_tool(parts, context, id, kSendToAgentTool,
                        tool_error_answer("Not sent: this voice's chat no longer exists."));
      return;
    }
    // Answered before the send, not after it: the send returns only when the turn is over, and the
    // call would stay outstanding all that time. The note goes along because "sent" says nothing
    // yet about the outcome.
    Json answer = Json::object();
    answer["result"] = "sent";
    answer["note"] = std::string(kNoResultYetNote);
    answer_voice_tool(parts, context, id, kSendToAgentTool, std::move(answer));
    turn::TypedRequest request;
    request.folder = context.folder;
    request.text = text;
    request.sid = sid;
    request.spoken = true;
    // Blocks while the turn runs; the turn's end is the agent's result for the voice to relay.
    const Result<turn::SendResult> sent = send(request);
    if (sent) {
      if (sent->mode != "sent") return;  // queued or steered: a later turn answers it
      // A turn that was stopped, or whose last entries hold no result, gives no news, and nothing
      // is queued.
      if (auto news = turn_result_news(parts.data, context.folder, sid))
        relays->queue_voice_relay(sid, RelayKind::Reply, *news, 0, ChatRef{context.folder, sid},
                                  std::nullopt);
      return;
    }
    parts.log.line(fmt::format("[gemini] the request by voice didn't reach the agent of {}: {}", sid,
                               sent.error().message()));
    // The call was already answered with "sent", so the failure can reach the user only as a
    // relay.
    relays->queue_voice_relay(sid, RelayKind::Reply,
                              fmt::format("The request you passed on didn't reach the agent ({}). Tell the "
                                          "user, briefly.",
                                          sent.error().message()),
                              0, ChatRef{context.folder, sid}, std::nullopt);
  };
  m_parts.runtime.spawn_blocking(std::move(job), [parts = m_parts.answers, context, id = std::move(id),
                                                  answered](base::BlockingEnd end) mutable {
    // A task that ran to its end has given its answer itself, whether the send succeeded or not.
    if (end.how == base::BlockingEnd::How::Finished) return;
    parts.log.line(fmt::format("[gemini] the send_claude task ended early: {}", end.describe()));
    // The exchange reads and sets the flag in one step: false means the task never got as far as
    // answering, so the answer is given here.
    if (!answered->exchange(true))
      answer_voice_tool(
          parts, context, id, kSendToAgentTool,
          tool_error_answer("Not sent: Lumo couldn't pass the request on — ask the user to try again."));
  });
}

}  // namespace lumo::voice::live
