#include "voice/tools/SpokenRouting.h"

#include "backend/VoiceModes.h"
#include "base/JsonTree.h"
#include "base/Text.h"
#include "platform/DataFolder.h"
#include "snapshot/RouteCandidates.h"
#include "voice/tools/VoiceDelivery.h"
#include "voice/live/RouteTargets.h"
#include "voice/tools/SendClaudeTool.h"
#include "voice/live/SpokenRequests.h"
#include "voice/live/ToolAnswers.h"
#include "voice/tools/ToolDispatch.h"
#include "voice/live/VoiceContext.h"
#include "voice/routing/PlusRouting.h"
#include "voice/routing/SessionNames.h"
#include "voice/routing/VocabLookup.h"
#include "voice/routing/NamedChatOpen.h"
#include "turn/ChatOperations.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <mutex>
#include <variant>

namespace lumo::voice::routing {

namespace {

// The chat routing chose opened and made the active chat.
Result<void> open_routed_chat(const live::VoiceToolParts& parts, std::string_view folder, std::string_view sid) {
  return parts.routing->opener.open_chat(parts, folder, sid);
}

// The request handed to the chat routing chose; the delivery answers the call.
void deliver_to_chat(const live::VoiceToolParts& parts, const live::VoiceToolCall& call, std::string instruction,
                     std::string folder, std::string sid, std::optional<std::string> route_label) {
  delivery::deliver_voice_request(
      parts, delivery::SpokenRequest{.voice = call.context(),
                                     .call_id = call.id(),
                                     .tool = call.name(),
                                     .instruction = std::move(instruction),
                                     .folder = std::move(folder),
                                     .target = std::move(sid),
                                     .route_label = std::move(route_label),
                                     .answer_call = [call](nlohmann::ordered_json answer) { call.answer(std::move(answer)); }});
}

// A voice of several chats outside the one-voice mode sends to the chat the call's target names.
void send_to_named_target(const live::VoiceToolParts& parts, const live::VoiceToolCall& call, std::string instruction) {
  const SpokenRouting& routing = *parts.routing;
  std::variant<std::string, nlohmann::ordered_json> required = live::target_required_text(call.args());
  if (auto* answer = std::get_if<nlohmann::ordered_json>(&required)) {
    call.answer(std::move(*answer));
    return;
  }
  const std::optional<std::string> active = routing.router.screen.active_chat_id();
  Result<delivery::OpenedChat> opened =
      routing.opener.open_target(parts, std::get<std::string>(required));
  if (!opened) {
    call.answer(live::tool_error_answer("Unknown target: " + opened.error().message() +
                                        ". Call find_target first; do not guess."));
    return;
  }
  // The chat on screen is named only when the request goes somewhere else; a request for it whose
  // words name another chat is held back for the user to say which.
  std::optional<std::string> route_label;
  if (!active || *active != opened->sid) {
    route_label = opened->label;
  } else {
    const SessionNameDecision named = find_session_by_name(
        instruction, snapshot::route_candidates(parts.answers.data, active), vocabulary_code_names(parts.vocabulary));
    if (auto held = route_ask_answer(named, active)) {
      call.answer(std::move(*held));
      return;
    }
  }
  deliver_to_chat(parts, call, std::move(instruction), opened->folder, opened->sid, std::move(route_label));
}

// The plus mode's router decides; the chat it chose is opened and made active, then delivered to.
void send_by_plus_router(const live::VoiceToolParts& parts, const live::VoiceToolCall& call, std::string instruction,
                         const std::optional<std::string>& target, const std::vector<std::string>& conversation) {
  const SpokenRouting& routing = *parts.routing;
  const PlusDecision plus = plus_decide(routing.router, instruction, target, conversation);
  const live::RouteDecision& decision = plus.decision;
  if (decision.kind != live::RouteDecision::Kind::Route) {
    call.answer(plus_unsure_texts(decision, plus.candidates));
    return;
  }
  if (instruction.empty()) {
    call.answer(live::tool_error_answer("Not sent: the instruction is empty — ask the user what they want done."));
    return;
  }
  Result<delivery::OpenedChat> opened =
      routing.opener.open_target(parts, decision.names.front());
  if (!opened) {
    call.answer(live::tool_error_answer("Not sent: " + opened.error().message() + ". Ask the user which chat."));
    return;
  }
  deliver_to_chat(parts, call, std::move(instruction), opened->folder, opened->sid, opened->label);
}

}  // namespace

Result<void> ToolChatsOpener::open_chat(const live::VoiceToolParts& parts, std::string_view folder,
                                        std::string_view sid) {
  if (!parts.chats) return Error("no chat can be opened here");
  return turn::open_picked_chat(*parts.chats, folder, sid, "session vanished");
}

Result<delivery::OpenedChat> ToolChatsOpener::open_target(const live::VoiceToolParts& parts, std::string_view target) {
  return open_spoken_target(parts, target);
}

RoutedChatOpener& tool_chats_opener() {
  static ToolChatsOpener own;
  return own;
}

void route_spoken_request(const live::VoiceToolParts& parts, const live::VoiceToolCall& call) {
  const live::VoiceContext& context = call.context();
  // The voice of one chat sends there whatever the call names; the mode is read afresh on every call.
  if (context.sid || !parts.routing) return live::send_claude_tool(parts, call);
  const SpokenRouting& routing = *parts.routing;
  const std::string instruction(base::trim(base::string_or_empty(call.args(), "instruction")));
  const bool mega = backend::voice_mega_on(parts.answers.data);
  const bool plus = !mega && backend::voice_super_plus_on(parts.answers.data);
  if (!mega && !plus) return send_to_named_target(parts, call, instruction);
  std::vector<std::string> conversation;
  {
    std::lock_guard lock(context.cells->voice_notes.lock);
    conversation = context.cells->voice_notes.value;
  }
  std::optional<std::string> target;
  if (const auto it = call.args().find("target"); it != call.args().end() && it->is_string())
    target = it->get<std::string>();
  if (plus) return send_by_plus_router(parts, call, instruction, target, conversation);

  const RoutedDecision routed = mega_decide(routing.router, instruction, target, conversation);
  if (routed.decision.kind != RouteDecision::Kind::Route) {
    call.answer(mega_unsure_texts(routed.decision, routed.candidates));
    return;
  }
  const std::string& sid = routed.decision.names.front();
  const RouteCandidate* chosen = nullptr;
  for (const RouteCandidate& candidate : routed.candidates)
    if (candidate.chat.sid == sid) chosen = &candidate;
  if (!chosen) {
    call.answer(live::tool_error_answer("Not sent: session vanished. Ask the user which chat."));
    return;
  }
  // The voice's own delivery sends nothing empty either.
  if (instruction.empty()) {
    call.answer(live::tool_error_answer("Not sent: the instruction is empty — ask the user what they want done."));
    return;
  }
  const std::string& folder = chosen->chat.project_folder;
  if (auto opened = open_routed_chat(parts, folder, sid); !opened) {
    call.answer(live::tool_error_answer("Not sent: " + opened.error().message() + ". Ask the user which chat."));
    return;
  }
  // The delivery confirms the request to the voice, naming the chat routing chose.
  deliver_to_chat(parts, call, instruction, folder, sid, chosen->chat.project + "/" + chosen->chat.workspace);
}

Result<delivery::OpenedChat> open_spoken_target(const live::VoiceToolParts& parts, std::string_view target) {
  if (!parts.chats) return Error("no chat can be opened here");
  const snapshot::RouteCandidate opened = TRY(open_named_chat(*parts.chats, parts.vocabulary, target));
  return delivery::OpenedChat{opened.project_folder, opened.sid, opened.project + "/" + opened.workspace};
}

}  // namespace lumo::voice::routing
