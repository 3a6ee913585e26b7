/*
 * Turns a piece of text into the open chat. open_project resolves the text to one route candidate,
 * by direct lookup first and by name second, then hands its folder and id to open_picked_chat,
 * which switches the project before the chat. An error while resolving returns before that
 * hand-over, so the active project and chat stay as they were.
 */
#include "commands/ChatPick.h"

#include "base/JsonTree.h"
#include "base/Text.h"
#include "commands/ChatCommands.h"
#include "commands/CommandContext.h"
#include "commands/LastStateRestore.h"
#include "snapshot/RouteCandidates.h"
#include "store/ChatStore.h"
#include "turn/WatchState.h"
#include "voice/routing/SessionNames.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace lumo::commands {

Result<void> open_picked_chat(CommandContext& context, std::string_view folder, std::string_view sid,
                              std::string_view missing) {
  TRY(check_chat_id(sid));
  const std::string project(folder);
  // With no active project the empty optional also differs from the folder, so the switch runs
  // then too.
  if (context.turn.watch.active_folder() != project) {
    context.turn.watch.activate_project_folder(project);
    context.app.last_state.save_last_state_folder(project);
    emit_event(context, "lumo://open-project",
               base::compact_json(nlohmann::ordered_json{{"folder", project}, {"quiet", true}}));
  }
  auto chat = store::load_session(context.data, folder, sid);
  if (!chat) return Error(std::string(missing));
  // The saved record replaces the one read, so activate_chat below gets it with hidden already
  // false.
  if (chat->hidden) {
    auto shown = store::change_session(context.data, folder, sid, [](records::Session& record) {
      record.hidden = false;
      return Result<store::Save>(store::Save::Yes);
    });
    // A record that cannot be saved is still opened, as it was read.
    if (shown) chat = std::move(*shown);
  }
  activate_chat(context, folder, *chat);
  return {};
}

Result<snapshot::RouteCandidate> open_project(CommandContext& context, std::string_view text) {
  const std::string wanted(base::trim(text));
  const snapshot::RouteCandidates candidates = snapshot::route_candidates(context.data, active_chat_id(context));
  const snapshot::RouteCandidate* target = snapshot::find_route_candidate(candidates, wanted);
  // Else the chat the words name, when they name one clearly.
  std::optional<snapshot::RouteCandidate> named;
  // Declared outside the branch because target may point into it until the return copies the
  // candidate.
  if (!target) {
    voice::routing::SessionNameDecision decision = voice::routing::find_session_by_name(
        wanted, candidates, voice::routing::vocabulary_code_names(&context.voice.vocabulary));
    // An "ask" without a target falls through to the "no session matches" error.
    if (decision.decision == "ask" && decision.target)
      return Error(fmt::format("ambiguous \u2014 ask the user (best guess {}/{} \"{}\")", decision.target->project,
                               decision.target->workspace, decision.target->title));
    if (decision.decision == "route" && decision.target) named = std::move(decision.target);
    target = named ? &*named : nullptr;
  }
  // The message quotes the text untrimmed: " shop " is looked up as "shop" but reported with its
  // spaces.
  if (!target) return Error(fmt::format("no session matches \"{}\"", text));
  TRY(open_picked_chat(context, target->project_folder, target->sid, "session vanished"));
  return *target;
}

}  // namespace lumo::commands
