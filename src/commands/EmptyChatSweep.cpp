#include "commands/EmptyChatSweep.h"

#include "base/JsonWriter.h"
#include "base/Log.h"
#include "base/Runtime.h"
#include "commands/AppServices.h"
#include "commands/ChatCommands.h"
#include "commands/ChatSideWork.h"
#include "commands/CommandContext.h"
#include "platform/DataFolder.h"
#include "platform/RequestQueue.h"
#include "platform/Settings.h"
#include "shell/Shell.h"
#include "snapshot/EmptyChats.h"
#include "store/ChatListing.h"
#include "store/ChatStore.h"
#include "store/ProjectFolders.h"
#include "store/SessionListCache.h"
#include "turn/ChatOperations.h"
#include "turn/ReviewState.h"
#include "turn/WatchState.h"
#include "voice/Services.h"
#include "voice/live/VoiceRegistry.h"
#include "voice/VoiceStart.h"
#include "workspace/SetupTable.h"
#include "platform/Analytics.h"
#include "workspace/WorkspaceRemoval.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace lumo::commands {

namespace {

using records::EmptyChatTrigger;

constexpr std::uint64_t kVisitSpacingMs = 600'000;
constexpr std::uint64_t kFreshChatMs = 86'400'000;

// A chat's own workspace goes the way the workspace command removes one.
class RemovalDeletion final : public snapshot::WorkspaceDeletion {
 public:
  RemovalDeletion(const workspace::RemovalContext& removal, ChatSideWork& side_work)
      : m_removal(removal), m_side_work(side_work) {}
  Result<void> delete_workspace(std::string_view project_folder, std::string_view workspace_id) override {
    TRY(workspace::delete_workspace(m_removal, project_folder, workspace_id));
    return {};
  }
  // What the chat runs beside its agent ends before its folder goes.
  void before_remove(std::string_view sid) override {
    m_side_work.close_chat_terminals(sid);
    m_side_work.stop_run_in_background(sid);
  }

 private:
  const workspace::RemovalContext& m_removal;
  ChatSideWork& m_side_work;
};

// Whether something in this run still needs the chat, besides what its own files show.
bool chat_is_busy(const CommandContext& context, std::string_view sid, const std::string& review_text) {
  if (!context.platform.request_queue.chat_queue_get(sid).empty()) return true;
  // Files waiting for the chat's next spoken request.
  if (!context.voice.live.registry().voice_attachments_of(sid).empty()) return true;
  if (context.workspace.setup_table.state(sid).state == "running") return true;
  return !review_text.empty() && review_text.find(sid) != std::string::npos;
}

}  // namespace

void EmptyChatSweep::spawn_remove_empty_chats(CommandContext& context, EmptyChatTrigger moment) {
  // The count removed answers the command; here only the sweep itself counts.
  context.runtime.spawn_blocking([this, &context, moment] { (void)remove_empty_chats(context, moment); },
                                 [](base::BlockingEnd) {});
}

void EmptyChatSweep::chat_made_active(CommandContext& context) {
  spawn_remove_empty_chats(context, EmptyChatTrigger::Visit);
}

ChatVisits& no_chat_visits() {
  struct NoChatVisits final : ChatVisits {
    void chat_made_active(CommandContext&) override {}
  };
  static NoChatVisits none;
  return none;
}

std::size_t EmptyChatSweep::remove_empty_chats(CommandContext& context, EmptyChatTrigger moment) {
  const platform::Settings settings = platform::read_settings(context.data);
  if (!settings.remove_empty_chats) return 0;
  std::lock_guard run(m_run);
  const std::uint64_t now = context.clock.now_unix_ms();
  if (moment == EmptyChatTrigger::Visit) {
    if (m_last_visit_ms && (now < *m_last_visit_ms || now - *m_last_visit_ms < kVisitSpacingMs)) return 0;
    m_last_visit_ms = now;
  }

  const std::optional<std::string> active = turn::active_chat_id(context.turn);
  const std::string practice = settings.practice_card.value_or("");
  const std::string review_text = context.turn.review.get().dump();

  std::vector<std::string> folders;
  std::set<std::string> seen;
  if (auto folder = context.turn.watch.active_folder(); folder && seen.insert(*folder).second)
    folders.push_back(*folder);
  for (const store::RecentProject& project : store::recent_projects(settings))
    if (seen.insert(project.folder).second) folders.push_back(project.folder);

  RemovalDeletion deletion(context.workspace.removal, context.app.side_work);
  std::size_t removed_total = 0;
  for (const std::string& folder : folders) {
    if (!practice.empty() && folder == practice) continue;
    std::size_t removed = 0;
    // Only the chats whose record shows no use are looked at: the chat list knows them without a
    // read, so a sweep over tens of thousands of used chats reads nothing.
    for (const records::Session& chat : context.store.chat_lists.chats_where(
             context.data, folder, [](const store::ChatFacts& facts) { return !facts.shows_use; })) {
      if (moment != EmptyChatTrigger::Quit && active && *active == chat.id) continue;
      if (moment == EmptyChatTrigger::Visit) {
        const std::uint64_t opened = chat.opened_at.value_or(chat.created);
        if (now < opened || now - opened < kFreshChatMs) continue;
      }
      if (chat_is_busy(context, chat.id, review_text)) continue;
      auto gone =
          snapshot::remove_chat_if_empty(context.data, context.workspace.git, deletion, folder, chat.id);
      if (!gone) {
        context.log.line(fmt::format("[lumo] couldn't remove the empty chat {}: {}", chat.id, gone.error().message()));
        continue;
      }
      if (!*gone) continue;
      const std::string_view name = records::empty_chat_trigger_name(moment);
      context.workspace.analytics.track_action("chat_action", "empty_removed",
                                               nlohmann::ordered_json{{"moment", name}});
      context.log.line(fmt::format("[lumo] removed an empty chat {} ({}, {})", chat.id,
                                   std::filesystem::path(folder).filename().string(), name));
      ++removed;
    }
    if (removed > 0) {
      std::string payload = "{\"folder\":";
      base::append_json_string(payload, folder);
      payload += '}';
      context.shell.emit("lumo://sessions-synced", shell::JsonText{std::move(payload)});
    }
    removed_total += removed;
  }
  // The removed chats' voices close, and the voices left follow the chats that are still there
  // (at the quit every voice ends anyway).
  if (removed_total > 0 && moment != EmptyChatTrigger::Quit) context.voice.live.spawn_reconcile_voices();
  return removed_total;
}

}  // namespace lumo::commands
