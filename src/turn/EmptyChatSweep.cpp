#include "turn/EmptyChatSweep.h"

#include "base/Clock.h"
#include "base/JsonWriter.h"
#include "base/Log.h"
#include "platform/Analytics.h"
#include "platform/DataFolder.h"
#include "platform/Settings.h"
#include "snapshot/EmptyChats.h"
#include "store/ChatListing.h"
#include "store/ChatStore.h"
#include "store/ChatsBeingMade.h"
#include "store/EventSink.h"
#include "store/ProjectFolders.h"
#include "store/SessionListCache.h"
#include "store/Services.h"
#include "turn/ChatOperations.h"
#include "turn/ReviewState.h"
#include "turn/Services.h"
#include "turn/WatchState.h"
#include "workspace/Services.h"
#include "workspace/SetupTable.h"
#include "workspace/WorkspaceRemoval.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace lumo::turn {

namespace {

using records::EmptyChatTrigger;

constexpr std::uint64_t kVisitSpacingMs = 600'000;
constexpr std::uint64_t kFreshChatMs = 86'400'000;

// A chat's own workspace goes the way the workspace command removes one.
class RemovalDeletion final : public snapshot::WorkspaceDeletion {
 public:
  RemovalDeletion(const workspace::RemovalContext& removal, EmptyChatNeighbours& neighbours)
      : m_removal(removal), m_neighbours(neighbours) {}
  Result<void> delete_workspace(std::string_view project_folder, std::string_view workspace_id) override {
    TRY(workspace::delete_workspace(m_removal, project_folder, workspace_id));
    return {};
  }
  void before_remove(std::string_view sid) override { m_neighbours.before_remove(sid); }

 private:
  const workspace::RemovalContext& m_removal;
  EmptyChatNeighbours& m_neighbours;
};

// Whether something in this run still needs the chat, besides what its own files show.
bool chat_is_busy(const Services& services, EmptyChatNeighbours& neighbours, std::string_view sid,
                  const std::string& review_text) {
  if (neighbours.chat_in_use(sid)) return true;
  if (services.workspace.setup_table.state(sid).state == "running") return true;
  return !review_text.empty() && review_text.find(sid) != std::string::npos;
}

}  // namespace

std::size_t EmptyChatSweep::remove_empty_chats(Services& services, EmptyChatNeighbours& neighbours,
                                               EmptyChatTrigger moment, std::uint64_t asked_at_ms) {
  const workspace::Services& work = services.workspace;
  const platform::Settings settings = platform::read_settings(work.data);
  if (!settings.remove_empty_chats) return 0;
  std::lock_guard run(m_run);
  const std::uint64_t now = work.clock.now_unix_ms();
  if (moment == EmptyChatTrigger::Visit) {
    if (m_last_visit_ms && (now < *m_last_visit_ms || now - *m_last_visit_ms < kVisitSpacingMs)) return 0;
    m_last_visit_ms = now;
  }

  const std::optional<std::string> active = active_chat_id(services);
  const std::string practice = settings.practice_card.value_or("");
  const std::string review_text = services.review.get().dump();

  std::vector<std::string> folders;
  std::set<std::string> seen;
  if (auto folder = services.watch.active_folder(); folder && seen.insert(*folder).second)
    folders.push_back(*folder);
  for (const store::RecentProject& project : store::recent_projects(settings))
    if (seen.insert(project.folder).second) folders.push_back(project.folder);

  RemovalDeletion deletion(work.removal, neighbours);
  std::size_t removed_total = 0;
  for (const std::string& folder : folders) {
    if (!practice.empty() && folder == practice) continue;
    std::size_t removed = 0;
    // Only the chats whose record shows no use are looked at: the chat list knows them without a
    // read, so a sweep over tens of thousands of used chats reads nothing.
    for (const records::Session& chat : services.store.chat_lists.chats_where(
             work.data, folder, [](const store::ChatFacts& facts) { return !facts.shows_use; })) {
      if (chat.created > asked_at_ms) continue;
      if (moment != EmptyChatTrigger::Quit && active && *active == chat.id) continue;
      if (moment == EmptyChatTrigger::Visit) {
        const std::uint64_t opened = chat.opened_at.value_or(chat.created);
        if (now < opened || now - opened < kFreshChatMs) continue;
      }
      if (chat_is_busy(services, neighbours, chat.id, review_text)) continue;
      // A chat whose making began by the moment may still be being made: it stays while it is
      // marked so, and the claim keeps it from being marked while it goes.
      const std::optional<store::ChatsBeingMade::Removal> claim =
          services.store.chats_being_made.claim_for_removal(chat.id);
      if (!claim) continue;
      // A making that ended since the run began left its chat the active one.
      if (moment != EmptyChatTrigger::Quit && active_chat_id(services) == chat.id) continue;
      auto gone = snapshot::remove_chat_if_empty(work.data, work.git, deletion, folder, chat.id);
      if (!gone) {
        work.log.line(fmt::format("[lumo] couldn't remove the empty chat {}: {}", chat.id, gone.error().message()));
        continue;
      }
      if (!*gone) continue;
      const std::string_view name = records::empty_chat_trigger_name(moment);
      work.analytics.track_action("chat_action", "empty_removed", nlohmann::ordered_json{{"moment", name}});
      work.log.line(fmt::format("[lumo] removed an empty chat {} ({}, {})", chat.id,
                                std::filesystem::path(folder).filename().string(), name));
      ++removed;
    }
    if (removed > 0) {
      std::string payload = "{\"folder\":";
      base::append_json_string(payload, folder);
      payload += '}';
      services.store.events.broadcast("lumo://sessions-synced", std::move(payload));
    }
    removed_total += removed;
  }
  // The removed chats' voices close, and the voices left follow the chats that are still there
  // (at the quit every voice ends anyway).
  if (removed_total > 0 && moment != EmptyChatTrigger::Quit) neighbours.chats_removed();
  return removed_total;
}

}  // namespace lumo::turn
