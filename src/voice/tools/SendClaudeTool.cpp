#include "voice/tools/SendClaudeTool.h"

#include "base/JsonTree.h"
#include "base/Text.h"
#include "records/Session.h"
#include "store/ChatStore.h"
#include "voice/tools/VoiceDelivery.h"
#include "voice/tools/ToolDispatch.h"

#include <nlohmann/json.hpp>

namespace lumo::voice::live {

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
  const std::string text(base::trim(base::string_or_empty(call.args(), "instruction")));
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
  delivery::deliver_voice_request(
      parts, delivery::SpokenRequest{.voice = context,
                                     .call_id = call.id(),
                                     .tool = call.name(),
                                     .instruction = text,
                                     .folder = context.folder,
                                     .target = sid,
                                     .route_label = std::nullopt,
                                     .new_chat_note = std::nullopt,
                                     .leading_note = std::nullopt,
                                     .answer_call = [call](nlohmann::ordered_json answer) { call.answer(std::move(answer)); }});
}

}  // namespace lumo::voice::live
