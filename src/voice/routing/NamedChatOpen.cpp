/*
 * Turns a text into a single route candidate and opens that chat, handing back a copy of the
 * candidate. The lookup by id goes first and the match by name runs only when it finds nothing.
 * The opening comes last, so an ambiguous or unmatched text returns an error before any chat is
 * opened.
 */
#include "voice/routing/NamedChatOpen.h"

#include "base/Text.h"
#include "snapshot/RouteCandidates.h"
#include "turn/ChatOperations.h"
#include "turn/Services.h"
#include "voice/routing/SessionNames.h"
#include "workspace/Services.h"

#include <fmt/format.h>

namespace lumo::voice::routing {

Result<snapshot::RouteCandidate> open_named_chat(turn::Services& chats, ProjectVocabulary* vocabulary,
                                                 std::string_view text) {
  const std::string wanted(base::trim(text));
  const snapshot::RouteCandidates candidates =
      snapshot::route_candidates(chats.workspace.data, turn::active_chat_id(chats));
  const snapshot::RouteCandidate* target = snapshot::find_route_candidate(candidates, wanted);
  // Else the chat the words name, when they name one clearly.
  std::optional<snapshot::RouteCandidate> named;
  if (!target) {
    SessionNameDecision decision = find_session_by_name(wanted, candidates, vocabulary_code_names(vocabulary));
    // An "ask" that carries no best guess falls through to the "no session matches" error.
    if (decision.decision == "ask" && decision.target)
      return Error(fmt::format("ambiguous \u2014 ask the user (best guess {}/{} \"{}\")", decision.target->project,
                               decision.target->workspace, decision.target->title));
    if (decision.decision == "route" && decision.target) named = std::move(decision.target);
    // `named` is declared outside this block so that the pointer still holds for the opening and
    // the final copy.
    target = named ? &*named : nullptr;
  }
  if (!target) return Error(fmt::format("no session matches \"{}\"", text));
  TRY(turn::open_picked_chat(chats, target->project_folder, target->sid, "session vanished"));
  return *target;
}

}  // namespace lumo::voice::routing
