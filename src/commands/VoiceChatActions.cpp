/*
 * Carries out what the voice's tools ask: each function resolves the request against the known
 * chats or projects, then acts through the chat-opening code. The refusals for a missing, unknown
 * or unmatched target come before any chat is opened or created. Results and these refusals are
 * worded for the voice, which passes them on to the user.
 */
#include "commands/VoiceChatActions.h"

#include "backend/VoiceModes.h"
#include "base/Text.h"
#include "commands/ChatCommands.h"
#include "commands/ChatOpenCommands.h"
#include "commands/ChatPick.h"
#include "commands/CommandContext.h"
#include "records/HarnessId.h"
#include "records/WorkingAgent.h"
#include "snapshot/RouteCandidates.h"
#include "turn/ChatRelay.h"
#include "turn/WatchState.h"
#include "workspace/GithubCli.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>

namespace lumo::commands {

namespace {

// The chat as the voice says it: its project, its workspace and its title.
std::string spoken_chat_label(const snapshot::RouteCandidate& chat) {
  // Project shop, workspace main and title Fix login give: shop/main "Fix login".
  return fmt::format("{}/{} \"{}\"", chat.project, chat.workspace, chat.title);
}

}  // namespace

Result<std::string> open_project_by_voice(CommandContext& context, std::string_view target) {
  const std::string wanted(base::trim(target));
  if (wanted.empty())
    return Error(std::string("Not switched: no chat was named — ask the user which chat they mean (list_targets "
                             "lists them)."));
  const snapshot::RouteCandidates candidates = snapshot::route_candidates(context.data, active_chat_id(context));
  const snapshot::RouteCandidate* chat = nullptr;
  // The active chats are searched before the recent ones and the first match is kept, so a chat in
  // both lists is taken from the active one. The pointer leads into `candidates`, which must stay
  // alive while `chat` is used.
  for (const auto* list : {&candidates.active, &candidates.recent})
    for (const snapshot::RouteCandidate& candidate : *list)
      if (!chat && candidate.sid == wanted) chat = &candidate;
  if (!chat)
    return Error(fmt::format("Not switched: no chat has the id \"{}\" — ask the user which chat they mean, and "
                             "pass its id from list_targets or find_target.",
                             wanted));
  const std::string label = spoken_chat_label(*chat);
  // A match does not promise that the chat opens; the reason it did not is put into the sentence
  // for the voice.
  if (auto opened = open_picked_chat(context, chat->project_folder, chat->sid, "session vanished"); !opened)
    return Error(fmt::format("Not switched: {} — tell the user.", opened.error().message()));
  if (backend::cross_chat_voice_on(context.data))
    return fmt::format("Current session is now {}.", label);
  return fmt::format("Now talking to {} — say goodbye briefly; its own voice takes over.", label);
}

Result<VoiceStartedChat> new_chat_for_voice(CommandContext& context, std::string_view project_words,
                                            std::string_view kind, std::uint64_t number) {
  // The kind is compared exactly, so "PR" is refused, and 0 counts as no number given.
  if ((kind != "pr" && kind != "issue") || number == 0)
    return Error(std::string("need kind (pr | issue) and the number from find_target"));
  // The project: one of the recent projects by its name, else the active one.
  const std::string words = base::to_lower(base::trim(project_words));
  std::string folder;
  if (!words.empty()) {
    const snapshot::RouteCandidates candidates = snapshot::route_candidates(context.data, std::nullopt);
    // Names are compared without regard to case: " Shop " becomes "shop" and finds a project
    // called "Shop". When two projects share a name, the first in the list is taken.
    for (const snapshot::RouteProject& project : candidates.projects)
      if (folder.empty() && base::to_lower(project.name) == words) folder = project.folder;
    // A name that matches nothing is refused instead of falling back to the active project, which
    // would start the chat in a project the user did not mean.
    if (folder.empty())
      return Error(fmt::format("No project is called \"{}\" — ask the user which project they mean.",
                               base::trim(project_words)));
  } else {
    std::optional<std::string> active = context.turn.watch.active_folder();
    if (!active || active->empty())
      return Error(std::string("No project is open — ask the user which project they mean."));
    folder = std::move(*active);
  }
  const std::vector<records::GhItem> items = context.workspace.github.github_items_list(folder);
  // Both must match, so asking for issue 12 does not find pull request 12. The iterator points
  // into `items`, which is still needed for the title and the prompt below.
  const auto item = std::find_if(items.begin(), items.end(), [&](const records::GhItem& candidate) {
    return candidate.kind == kind && candidate.number == number;
  });
  const std::string_view noun = kind == "pr" ? "pull request" : "issue";
  // Checked before the chat is made, so a wrong number leaves no empty chat behind.
  if (item == items.end())
    return Error(fmt::format("No open {} #{} was found in that project — tell the user.", noun, number));
  const harness::NewChatAgent agent = TRY(default_agent_for_new_chat(context, folder));
  const records::Session chat =
      TRY(new_chat_in_reserved_workspace(context, folder, records::harness_id_text(agent.agent)));
  activate_chat(context, folder, chat);
  std::string status = fmt::format("Started a new {} session on {} #{} ({}); it's reading it now.",
                                   records::agent_display_name(records::harness_id_text(agent.agent)), noun,
                                   number, item->title);
  // A remark that came with the choice of agent is passed on in the same sentence the voice gets.
  if (agent.note) status += " Also tell the user: " + *agent.note;
  // The prompt is only returned, not sent: the status says the agent is reading the item, which
  // holds once the caller has sent the prompt to this chat.
  return VoiceStartedChat{std::move(status), folder, chat.id, workspace::github_prompt_for(*item)};
}

}  // namespace lumo::commands
