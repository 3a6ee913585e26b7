#include "commands/AllCommands.h"

#include "commands/AskCommands.h"
#include "commands/ChatSearchCommands.h"
#include "commands/CheckpointCommands.h"
#include "commands/DispatcherCommands.h"
#include "commands/GitCommands.h"
#include "commands/MergedWorkCommands.h"
#include "commands/RestoreCommands.h"
#include "commands/TurnCommands.h"
#include "commands/UndoCommands.h"
#include "commands/WorkspaceCommands.h"
#include "commands/WorkspaceFileCommands.h"
#include "commands/WorkspaceSetupCommands.h"

namespace lumo::commands {

void add_all_commands(CommandRegistry& registry) {
  add_dispatcher_commands(registry);
  add_chat_search_commands(registry);
  add_ask_commands(registry);
  add_workspace_commands(registry);
  add_workspace_file_commands(registry);
  add_workspace_setup_commands(registry);
  add_git_commands(registry);
  add_merged_work_commands(registry);
  add_checkpoint_commands(registry);
  add_restore_commands(registry);
  add_turn_commands(registry);
  add_undo_commands(registry);
}

}  // namespace lumo::commands
