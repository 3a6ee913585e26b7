/*
 * Builds the text that lets an agent session go on with a chat whose earlier talk it does not
 * have. turn_handoff_context describes the chat itself for a fresh session, while
 * unanswered_handoff_note describes the parent chat for one that took over and has had no answer
 * yet. note_lost_session_handoff makes the change visible in the chat.
 */
#include "turn/TurnHandoff.h"

#include "harness/acp/AcpTurn.h"
#include "harness/histories/OpencodeDb.h"
#include "snapshot/HandoffContext.h"
#include "store/ChatStore.h"
#include "store/Transcript.h"
#include "turn/SessionEvents.h"
#include "turn/TurnRunner.h"

#include <nlohmann/json.hpp>

namespace lumo::turn {

std::string turn_handoff_context(const TurnServices& services, std::string_view folder, std::string_view sid,
                                 const std::string& work_folder) {
  auto chat = store::load_session(services.data, folder, sid);
  // A chat that can't be loaded gives an empty context, not an error.
  if (!chat) return {};
  const snapshot::HandoffSources sources{services.data, services.workspace.handoff_git(),
                                         harness::opencode_todo_source(services.data)};
  return snapshot::handoff_context_for_chat(sources, folder, *chat, work_folder, snapshot::HandoffMode::FreshSession);
}

void note_lost_session_handoff(const TurnServices& services, std::string_view folder, std::string_view sid,
                               records::HarnessId agent) {
  nlohmann::ordered_json handoff = nlohmann::ordered_json::object();
  handoff["kind"] = "handoff";
  const std::string_view name = harness::acp::harness_display_name(agent);
  // The same name fills both places because the agent stays the same; only its session is new.
  handoff["text"] = snapshot::agent_handoff_sentence(true, name, name);
  // The same entry is first recorded for the chat and then emitted under its id.
  services.events.record(folder, sid, handoff);
  services.events.emit_plain(sid, handoff);
}

std::optional<std::string> unanswered_handoff_note(const TurnServices& services, std::string_view folder,
                                                   const records::Session& chat,
                                                   const std::string& work_folder) {
  if (!chat.parent_session_id) return std::nullopt;
  bool handed = false;
  bool answered = false;
  store::visit_transcript_kinds(services.data, folder, chat.id, [&](const store::EntryKinds& entry) {
    // Plain assignment is enough here: the callback returns false at the first agent or tool
    // entry, which ends the visit with answered still true.
    answered = entry.kind == "agent" || entry.kind == "tool";
    handed = handed || entry.kind == "handoff";
    return !answered;
  });
  // A handoff followed only by user entries still needs the note; a handoff followed by an agent
  // or tool entry does not, nor does a transcript without a handoff entry.
  if (answered || !handed) return std::nullopt;
  const std::optional<records::Session> old =
      store::load_session(services.data, folder, *chat.parent_session_id);
  if (!old) return std::nullopt;
  const snapshot::HandoffSources sources{services.data, services.workspace.handoff_git(),
                                         harness::opencode_todo_source(services.data)};
  // The context comes from the parent's record, not from the chat's own, and the carry-on text is
  // appended to it.
  return snapshot::handoff_context_for_chat(sources, folder, *old, work_folder,
                                            snapshot::HandoffMode::TakeOver) +
         std::string(kCarryOn);
}

}  // namespace lumo::turn
