#include "commands/ChatCommands.h"

#include "base/Ids.h"
#include "base/Log.h"
#include "base/Runtime.h"
#include "base/Text.h"
#include "commands/EmptyChatSweep.h"
#include "commands/LastStateRestore.h"
#include "harness/acp/AcpTurn.h"
#include "harness/registry/NewChatAgent.h"
#include "platform/DataFolder.h"
#include "platform/Settings.h"
#include "platform/TurnRegistry.h"
#include "records/HarnessId.h"
#include "shell/Shell.h"
#include "store/ChatStore.h"
#include "store/WorkspaceStore.h"
#include "turn/QuestionFlow.h"
#include "turn/TurnNeighbours.h"
#include "voice/Services.h"
#include "voice/live/VoiceStart.h"
#include "workspace/GitRunner.h"
#include "workspace/RootWorkspace.h"
#include "workspace/SetupRun.h"
#include "workspace/SetupTable.h"
#include "workspace/WorkspaceCreation.h"
#include "workspace/WorkspaceCreationWorker.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>

namespace lumo::commands {

Result<void> check_chat_id(std::string_view sid) {
  if (!base::is_valid_chat_id(sid)) return Error("invalid chat id");
  return {};
}

Result<records::Session> load_chat(const CommandContext& context, std::string_view folder, std::string_view sid,
                                   std::string_view missing) {
  auto chat = store::load_session(context.data, folder, sid);
  if (!chat) return Error(std::string(missing), base::ErrorKind::NotFound);
  return std::move(*chat);
}

void activate_chat(CommandContext& context, std::string_view folder, const records::Session& chat) {
  context.turn.active_chat.activate_chat(folder, chat.id);
  context.app.last_state.save_last_state_chat(chat);
  emit_event(context, kSessionChangedEvent, records::session_response(chat));
  context.app.visits.chat_made_active(context);
}

std::optional<std::string> active_chat_id(const CommandContext& context) {
  return context.turn.active_chat.active_chat_id();
}

std::string_view agent_label(std::string_view harness) {
  const auto id = records::harness_id_from_text(harness);
  return id ? harness::acp::harness_display_name(*id) : "The agent";
}

std::optional<std::string> non_blank(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string_view trimmed = base::trim(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::optional<std::string> given_text(std::optional<std::string> text) {
  if (!text || base::trim(*text).empty()) return std::nullopt;
  return text;
}

std::string user_title(std::string_view text) {
  return base::truncate_ellipsis(base::trim(text), 80);
}

Result<std::optional<records::Session>> hide_chat(CommandContext& context, std::string_view folder,
                                                  std::string_view sid) {
  const records::Session hidden = TRY(store::change_session(context.data, folder, sid, [](records::Session& chat) {
    chat.hidden = true;
    return Result<store::Save>(store::Save::Yes);
  }));
  if (active_chat_id(context) != hidden.id) {
    // The active chat stays, so nothing else brings the chats' voices in line: the hidden chat's
    // own goes unless something still needs it. (A change of the active chat does it below.)
    context.voice.live.spawn_reconcile_voices();
    return std::optional<records::Session>();
  }

  std::vector<records::Session> mates;
  for (records::Session& chat : store::list_sessions(context.data, folder))
    if (!chat.hidden && chat.id != hidden.id && chat.workspace_id == hidden.workspace_id)
      mates.push_back(std::move(chat));
  std::ranges::stable_sort(mates, [](const auto& a, const auto& b) { return a.created < b.created; });
  const records::Session* successor = nullptr;
  for (const records::Session& chat : mates)
    if (chat.created <= hidden.created) successor = &chat;
  if (!successor && !mates.empty()) successor = &mates.front();
  if (!successor) {
    context.turn.active_chat.clear_active_chat();
    context.app.last_state.save_last_state_clear_chat();
    emit_event(context, kSessionChangedEvent, "null");
    return std::optional<records::Session>();
  }
  activate_chat(context, folder, *successor);
  return std::optional<records::Session>(*successor);
}

bool stop_chat(CommandContext& context, std::string_view sid, std::string_view message, bool by_user) {
  const bool running =
      context.platform.turns
          .stop_running_turn(sid, by_user ? platform::StopBy::User : platform::StopBy::App,
                             by_user ? platform::StopSpeed::Normal : platform::StopSpeed::Quick)
          .found;
  context.turn.questions.cancel_chat_questions(sid, message);
  return running;
}

Result<records::Session> new_chat_session(CommandContext& context, std::string_view folder,
                                          std::string_view harness, std::string_view workspace) {
  auto agent = records::parse_harness_id(harness);
  if (!agent) return Error(fmt::format("unknown harness: {}", harness));
  records::Session chat = store::create_session(context.data, folder, records::harness_id_text(*agent));
  const harness::AgentDefaults defaults = harness::agent_defaults_for(platform::read_settings(context.data), *agent);
  chat.model = defaults.model;
  chat.effort = defaults.effort;
  chat.workspace_id = "main";
  if (workspace == "new") {
    workspace::SetupContext setup{context.data, context.workspace.git};
    auto made = workspace::create_workspace(setup, folder, workspace::CreateWorkspace{.sid = chat.id});
    if (made)
      chat.workspace_id = made->id;
    else
      context.log.line(fmt::format("[lumo] worktree create failed ({}); using the folder itself",
                                   made.error().message()));
  } else if (workspace != "main" && store::load_workspace(context.data, folder, workspace)) {
    chat.workspace_id = std::string(workspace);
  }
  TRY(store::save_session_checked(context.data, folder, chat));
  return chat;
}

Result<records::Session> new_chat_in_reserved_workspace(CommandContext& context, std::string_view folder,
                                                        std::string_view harness) {
  auto agent = records::parse_harness_id(harness);
  if (!agent) return Error(fmt::format("unknown harness: {}", harness));
  // Outside a repository the chat is made the plain way.
  if (!workspace::repo_toplevel(context.workspace.git, folder))
    return new_chat_session(context, folder, harness, "new");

  records::Session chat = store::create_session(context.data, folder, records::harness_id_text(*agent));
  const harness::AgentDefaults defaults = harness::agent_defaults_for(platform::read_settings(context.data), *agent);
  chat.model = defaults.model;
  chat.effort = defaults.effort;
  const workspace::SetupContext setup{context.data, context.workspace.git};
  // The record exists before git makes anything: a crash while it works leaves a "creating" record
  // that the next start settles.
  auto reserved = workspace::reserve_workspace(setup, folder);
  if (!reserved) {
    context.log.line(
        fmt::format("[lumo] worktree plan failed ({}); using the folder itself", reserved.error().message()));
    chat.workspace_id = workspace::ensure_root_workspace(context.workspace.git, context.data, folder).id;
    TRY(store::save_session_checked(context.data, folder, chat));
    return chat;
  }
  chat.workspace_id = reserved->id;
  TRY(store::save_session_checked(context.data, folder, chat));

  workspace::SetupTable& table = context.workspace.setup_table;
  table.begin(chat.id, std::string(workspace::kLabelGettingCode));
  table.emit(folder, chat.id, "running");
  // The worktree is made on the blocking pool, which the quit waits for; a fetch that hangs there
  // is ended with the quit.
  context.runtime.spawn_blocking(
      [&context, folder = std::string(folder), id = reserved->id, sid = chat.id] {
        workspace::workspace_creation_worker({context.data, context.workspace.git},
                                             context.workspace.setup_table, context.workspace.setup_runner,
                                             folder, id, sid, [&context](const records::Session& moved) {
                                               if (active_chat_id(context) == moved.id)
                                                 context.shell.emit("lumo://session-changed",
                                                                    shell::JsonText{records::session_response(moved)});
                                             });
      },
      [](base::BlockingEnd) {});
  return chat;
}

void emit_event(CommandContext& context, std::string_view event, std::string payload) {
  context.shell.emit(event, shell::JsonText{std::move(payload)});
}

}  // namespace lumo::commands
