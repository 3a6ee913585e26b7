// Ending everything that runs for a workspace before it is archived or removed: the terminals
// and run scripts of its directory, and for each chat of the workspace its terminals, its run
// script, its set-up and its kept agent process; then a bounded wait for the ended processes to
// exit.
#pragma once

#include "base/Forward.h"
#include "platform/Forward.h"

#include <chrono>
#include <string_view>

namespace lumo::commands {

class ChatSideWork;

// How long the ending waits, in all, for the processes it ended to exit.
inline constexpr std::chrono::seconds kProcessExitWait{5};

// The agents' processes as the ending reaches them.
class AgentProcessEnds {
 public:
  virtual ~AgentProcessEnds() = default;
  // Ends the chat's kept agent process (Claude Code's between turns), waiting for it.
  virtual void end_kept_agent_process(std::string_view sid) = 0;
  // Waits, at most the time given, until every process being ended has exited; true when all
  // have.
  virtual bool wait_process_exit(std::chrono::nanoseconds limit) = 0;
};

// What the ending reaches. All must outlive the calls.
struct ChatProcessEnding {
  const platform::DataFolder& data;
  ChatSideWork& side_work;
  AgentProcessEnds& processes;
  base::Logger& log;
};

// Ends what runs for one chat beside its agent's turn: its terminals, its run script, its
// workspace's set-up and the agent process kept for its next turn.
void end_chat_side_work(ChatSideWork& side_work, AgentProcessEnds& processes, std::string_view sid);

// What of a chat outlives the removal of its folder: a terminal opened while the chat was being
// deleted (term_open checks for the chat's folder after opening) is closed, and its run's record
// and log go (once its run, stopped before, has ended).
void end_chat_leftovers(ChatSideWork& side_work, std::string_view sid);

// Ends what runs for the workspace, also when its record is gone: the chats that name it are
// ended anyway. Chats of other workspaces and chats without one are left alone. Processes still
// exiting after the wait are only logged.
void end_chat_processes(const ChatProcessEnding& ending, std::string_view folder, std::string_view workspace_id);

}  // namespace lumo::commands
