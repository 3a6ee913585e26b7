// What the workspace group offers the groups above it once the application runs: the one git
// runner, the workspace operations' analytics, the user's own edits, the set-up of new workspaces
// and its states, the snapshot code, what runs for the chats, archiving and removing workspaces,
// and GitHub through its command-line client with the agent that drafts pull requests. Everything is a
// reference: the application makes one of each, and the parts not built yet are their do-nothing stand-ins.
#pragma once

#include "base/Forward.h"
#include "platform/Forward.h"

namespace lumo::workspace {

class ChatActivity;
class GitRunner;
class GithubCli;
class PrDraftAgent;
struct RemovalContext;
class RunningTurns;
class SetupRunner;
class SetupTable;
class SnapshotServices;
class UserEditTable;
class WorkspaceArchiver;

struct Services {
  const platform::DataFolder& data;
  base::Clock& clock;
  base::Logger& log;
  // The user's pinned git, prompts off, the user's identity on the commits it makes.
  const GitRunner& git;
  platform::Analytics& analytics;
  // Noted for the agent's next turn.
  UserEditTable& user_edits;
  // The chats' set-up states and their events, and the runs of new workspaces' set-up.
  SetupTable& setup_table;
  SetupRunner& setup_runner;
  // Checkpoints, turn diffs and the operations that put files back.
  SnapshotServices& snapshots;
  // The agent turns running, for the operations that put files back, and what runs for each chat.
  RunningTurns& running_turns;
  ChatActivity& chat_activity;
  WorkspaceArchiver& archiver;
  const RemovalContext& removal;
  GithubCli& github;
  // Drafts pull requests in an internal turn.
  PrDraftAgent& pr_draft_agent;
};

}  // namespace lumo::workspace
