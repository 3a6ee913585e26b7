/*
 * Ends a workspace's processes in two passes, one by its directory and one chat by chat, then
 * waits once for the agents' processes. The wait comes last so that one time limit covers the kept
 * agents of all matching chats.
 */
#include "commands/ChatProcessEnding.h"

#include "base/Log.h"
#include "commands/AppServices.h"
#include "commands/ChatSideWork.h"
#include "records/Session.h"
#include "store/ChatStore.h"
#include "store/WorkspaceStore.h"

#include <fmt/format.h>

#include <string>
#include <vector>

namespace lumo::commands {

void end_chat_side_work(ChatSideWork& side_work, AgentProcessEnds& processes, std::string_view sid) {
  side_work.close_chat_terminals(sid);
  side_work.stop_run_in_background(sid);
  side_work.stop_chat_setup(sid);
  processes.end_kept_agent_process(sid);
}

void end_chat_leftovers(ChatSideWork& side_work, std::string_view sid) {
  side_work.close_chat_terminals(sid);
  side_work.forget_chat_run_files(sid);
}

void end_chat_processes(const ChatProcessEnding& ending, std::string_view folder, std::string_view workspace_id) {
  // A record that doesn't load skips the directory pass only, since the path is known from nowhere
  // else.
  if (auto workspace = store::load_workspace(ending.data, folder, workspace_id)) {
    ending.side_work.close_folder_terminals(workspace->directory);
    ending.side_work.stop_runs_for_folders({workspace->directory});
  }
  for (const records::Session& chat : store::list_sessions(ending.data, folder)) {
    // The optional is tested before it is read, so a chat without a workspace is skipped.
    if (!chat.workspace_id || *chat.workspace_id != workspace_id) continue;
    end_chat_side_work(ending.side_work, ending.processes, chat.id);
  }
  if (!ending.processes.wait_process_exit(kProcessExitWait))
    ending.log.line(
        fmt::format("[lumo] workspace {}: an agent's processes were still exiting after 5 s", workspace_id));
}

AgentProcessEnds& no_kept_agents() {
  struct NoKeptAgents final : AgentProcessEnds {
    void end_kept_agent_process(std::string_view) override {}
    bool wait_process_exit(std::chrono::nanoseconds) override { return true; }
  };
  // Built on the first call and kept until the program ends, so the returned reference stays good;
  // it holds no state, so callers can share it.
  static NoKeptAgents none;
  return none;
}

}  // namespace lumo::commands
