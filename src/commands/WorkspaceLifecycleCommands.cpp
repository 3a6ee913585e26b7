#include "commands/WorkspaceLifecycleCommands.h"

#include "base/Ids.h"
#include "base/JsonWriter.h"
#include "base/Text.h"
#include "commands/ChatClosing.h"
#include "commands/ChatProcessEnding.h"
#include "commands/ChatSideWork.h"
#include "commands/ChatStops.h"
#include "commands/CommandRegistry.h"
#include "commands/DesktopOpener.h"
#include "harness/histories/AgentHistorySync.h"
#include "platform/Analytics.h"
#include "platform/Settings.h"
#include "platform/ShellServices.h"
#include "records/TurnResults.h"
#include "records/Workspace.h"
#include "shell/Shell.h"
#include "store/ChatDeletion.h"
#include "store/ChatStore.h"
#include "workspace/BranchNames.h"
#include "workspace/MergedWork.h"
#include "workspace/SetupRun.h"
#include "workspace/SetupTable.h"
#include "workspace/WorkspaceCreation.h"
#include "workspace/WorkspaceNames.h"
#include "workspace/WorkspacePaths.h"
#include "workspace/WorkspaceRecords.h"
#include "workspace/WorkspaceRemoval.h"
#include "workspace/WorkspaceRemovalsUnderWay.h"

#include <nlohmann/json.hpp>

#include <string>

namespace lumo::commands {

namespace {

using Json = nlohmann::ordered_json;

JsonText text_value(std::string_view text) {
  JsonText reply{""};
  base::append_json_string(reply.text, text);
  return reply;
}

// The chats of the project that work in the workspace.
std::vector<std::string> chats_of_workspace(const CommandContext& context, std::string_view folder,
                                            std::string_view id) {
  std::vector<std::string> sids;
  for (const records::Session& chat : store::list_sessions(context.data, folder))
    if (chat.workspace_id && *chat.workspace_id == id) sids.push_back(chat.id);
  return sids;
}

// Removes the workspace and then its chats: their agents are stopped first, so nothing writes into
// the folder while it goes; a removal that fails leaves the chats (stopped) as they were.
Result<JsonText> delete_workspace_and_chats(CommandContext& context, const std::string& folder,
                                            const std::string& id) {
  // A second deletion (a double click, another page) waits for the one under way and shares its
  // success; one during an archive is refused.
  workspace::WorkspaceRemovalTurn turn = TRY(
      workspace::claim_workspace_removal(context.log, folder, id, workspace::WorkspaceRemovalKind::Delete));
  if (turn.done) return JsonText::null();
  // A removal that can't be done leaves the workspace's agents at work.
  TRY(workspace::workspace_to_delete(context.workspace.git, context.data, folder, id));
  const std::vector<std::string> sids = chats_of_workspace(context, folder, id);
  // Its chats take no new turn while their agents stop and the folder goes.
  std::vector<std::vector<platform::QueuedRequest>> waiting;
  for (const std::string& sid : sids)
    waiting.push_back(close_chat_for_deletion(context, sid));
  stop_workspace_work(context, folder, id, platform::StopCause::WorkspaceDeleted);
  if (auto removed = workspace::delete_workspace(context.workspace.removal, folder, id); !removed) {
    for (std::size_t i = 0; i < sids.size(); ++i)
      reopen_chat(context, sids[i], std::move(waiting[i]));
    return removed.error();
  }
  turn.claim->succeeded();
  auto shell = desktop_opener(context);
  // A sync of an imported chat writes into the chat's folder too: each folder goes while none runs,
  // one chat at a time, so the syncs of other chats wait for one move to the bin, not all of them.
  for (std::size_t i = 0; i < sids.size(); ++i) {
    const std::string& sid = sids[i];
    cancel_chat_chain(context, sid);
    Result<void> deleted;
    harness::without_history_syncs([&] {
      deleted = store::mark_chat_deleted(
          context.data, folder, sid,
          [shell](const std::filesystem::path& path) { return shell->move_to_recycle_bin(path); });
    });
    if (!deleted) {
      context.log.line("[lumo] workspace_delete: chat " + sid + ": " + deleted.error().message());
      reopen_chat(context, sid, std::move(waiting[i]));
    } else {
      end_chat_leftovers(context.app.side_work, sid);
      drop_waiting_requests(context, folder, sid, waiting[i]);
    }
  }
  context.shell.emit("lumo://sessions-synced", JsonText{Json{{"folder", folder}}.dump()});
  return JsonText::null();
}

}  // namespace

static void add_setup_state_commands(CommandRegistry& registry) {
  // The Setup tab polls it. It reads nothing of the loop's: the set-up table takes its own lock
  // for the copy, so the bridge answers it on the thread that read the page's call.
  registry.add_sync(
      "setup_status",
      [](CommandContext& context, const Args& args) -> Result<JsonText> {
        TRY(args.get<std::string>("folder"));
        auto sid = TRY(args.get<std::string>("sid"));
        std::optional<records::SetupStatus> entry;
        workspace::SetupState state = context.workspace.setup_table.state(sid);
        const bool went_on = state.continued;
        if (state.state != "none")
          entry = records::SetupStatus{std::move(state.state), std::move(state.output), state.code, state.secs,
                                       std::move(state.label)};
        // A failure the user chose to go on after is nothing to report any more.
        return JsonText{records::write_setup_status_json(records::setup_status_of(std::move(entry), went_on))};
      },
      SyncThread::Any);

  registry.add_sync(
      "setup_continue",
      [](CommandContext& context, const Args& args) -> Result<JsonText> {
        auto folder = TRY(args.get<std::string>("folder"));
        auto sid = TRY(args.get<std::string>("sid"));
        context.workspace.analytics.track_action("workspace", "setup_continue", Json::object());
        if (!base::is_valid_chat_id(sid)) return Error("no such chat");
        context.workspace.setup_table.mark_continued(sid);
        context.workspace.setup_table.emit(folder, sid, "continued");
        if (workspace::SetupApp* app = context.workspace.setup_table.app())
          app->start_next_for_chat(folder, sid);
        return JsonText::null();
      },
      SyncThread::BlockingPool);
}

// Runs the set-up of the chat's workspace again; its states then come through "lumo://setup".
static void add_setup_rerun_command(CommandRegistry& registry) {
  registry.add_sync(
      "setup_rerun",
      [](CommandContext& context, const Args& args) -> Result<JsonText> {
        auto folder = TRY(args.get<std::string>("folder"));
        auto sid = TRY(args.get<std::string>("sid"));
        context.workspace.analytics.track_action("workspace", "setup_rerun", Json::object());
        if (context.workspace.setup_table.state(sid).state == "running")
          return Error("the setup is running already");
        auto chat = store::load_session(context.data, folder, sid);
        if (!chat) return Error("no such chat");
        std::optional<records::Workspace> workspace;
        if (chat->workspace_id)
          workspace =
              workspace::load_workspace(context.workspace.git, context.data, folder, *chat->workspace_id);
        if (!workspace) return Error("this chat has no workspace of its own");
        if (workspace->implicit) return Error("the project folder itself has no setup step");
        context.workspace.setup_runner.start_workspace_setup(folder, *workspace, sid);
        return JsonText::null();
      },
      SyncThread::BlockingPool);
}

void add_workspace_lifecycle_commands(CommandRegistry& registry) {
  add_setup_state_commands(registry);
  add_setup_rerun_command(registry);
  registry.add_blocking("workspace_create", [](CommandContext& context, const Args& args) -> Result<BlockingJob> {
    auto folder = TRY(args.get<std::string>("folder"));
    context.workspace.analytics.track_action("workspace", "create", Json::object());
    return BlockingJob([&context, folder = std::move(folder)]() -> Result<JsonText> {
      // The project's set-up script is put to the user first when it came with the project.
      workspace::SetupApp* app = context.workspace.setup_table.app();
      auto made = TRY(workspace::create_workspace({context.data, context.workspace.git}, folder,
                                                  {.run_setup = workspace::RunSetup::Yes, .app = app}));
      return JsonText{records::workspace_response(made)};
    });
  });

  registry.add_blocking("workspace_delete", [](CommandContext& context, const Args& args) -> Result<BlockingJob> {
    auto folder = TRY(args.get<std::string>("folder"));
    auto id = TRY(args.get<std::string>("id"));
    return BlockingJob([&context, folder = std::move(folder), id = std::move(id)]() {
      return delete_workspace_and_chats(context, folder, id);
    });
  });

  registry.add_blocking("workspace_files", [](CommandContext& context, const Args& args) -> Result<BlockingJob> {
    auto folder = TRY(args.get<std::string>("folder"));
    auto id = TRY(args.get<std::string>("id"));
    return BlockingJob([&context, folder = std::move(folder), id = std::move(id)]() -> Result<JsonText> {
      auto ws = TRY(workspace::find_workspace(context.workspace.git, context.data, folder, id));
      Json list = Json::array();
      for (std::string& path : workspace::workspace_file_list(context.workspace.git, ws.directory))
        list.push_back(std::move(path));
      return JsonText{list.dump()};
    });
  });

  // Without a home folder the answer is the same folder relative to where Lumo runs; the folder
  // need not exist.
  registry.add_sync("workspaces_where", [](CommandContext& context, const Args&) -> Result<JsonText> {
    const std::filesystem::path home = context.data.home().value_or(std::filesystem::path());
    return text_value(base::to_valid_utf8(workspace::worktree_base_folder(home, false).string()));
  });

  registry.add_sync(
      "branch_prefix_check",
      [](CommandContext& context, const Args& args) -> Result<JsonText> {
        auto kind = TRY(args.get<std::string>("kind"));
        auto text = TRY(args.get<std::string>("text"));
        if (kind == "custom") return text_value(TRY(workspace::validate_branch_prefix(text)));
        const std::optional<std::string> login = platform::read_settings(context.data).github_login;
        return text_value(workspace::effective_branch_prefix(
            kind, text, login ? std::optional<std::string_view>(*login) : std::nullopt));
      },
      SyncThread::BlockingPool);
}

}  // namespace lumo::commands
