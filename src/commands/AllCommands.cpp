/*
 * Passes one registry through every command group in turn. A group takes part only through its
 * call here, so a new one needs both its include above and a call below; with the include alone
 * everything still compiles, but the group's commands are not registered by this function. Nothing
 * is returned, so a group has no way to report a failure to the caller.
 */
#include "commands/AllCommands.h"

#include "commands/AccountCommands.h"
#include "commands/AgentTerminalCommands.h"
#include "commands/AgentHistoryCommands.h"
#include "commands/AgentStatusCommands.h"
#include "commands/AnalyticsCommands.h"
#include "commands/AppSettingsCommands.h"
#include "commands/AskCommands.h"
#include "commands/AudioCommands.h"
#include "commands/BubbleCommands.h"
#include "commands/ChatAgentCommands.h"
#include "commands/ChatAttachCommands.h"
#include "commands/ChatCreateCommands.h"
#include "commands/ChatListCommands.h"
#include "commands/ChatResumeCommands.h"
#include "commands/ScreenCommands.h"
#include "commands/ChatOpenCommands.h"
#include "commands/ChatExportSave.h"
#include "commands/ChatSearchCommands.h"
#include "commands/ChatTranscriptCommands.h"
#include "commands/CheckpointCommands.h"
#include "commands/CompactionCommands.h"
#include "commands/DispatcherCommands.h"
#include "commands/DockFrameCommands.h"
#include "commands/FloatWindowCommands.h"
#include "commands/ForkCommands.h"
#include "commands/GitCommands.h"
#include "commands/GithubCommands.h"
#include "commands/HotkeyCommands.h"
#include "commands/HubCommands.h"
#include "commands/HubOpenCommands.h"
#include "commands/LiveVoiceCommands.h"
#include "commands/LoginItemCommands.h"
#include "commands/LumoAccountCommands.h"
#include "commands/LastStateRestore.h"
#include "commands/LinkIconCommands.h"
#include "commands/NotchShadeCommands.h"
#include "commands/ChainCommands.h"
#include "commands/LoopCommands.h"
#include "commands/MergedWorkCommands.h"
#include "commands/ModelCatalogCommands.h"
#include "commands/NotchMenuCommands.h"
#include "commands/NotchPlaceCommands.h"
#include "commands/ProjectListCommands.h"
#include "commands/PracticeCommands.h"
#include "commands/ProjectReadCommands.h"
#include "commands/QuitCommands.h"
#include "commands/ReportCommands.h"
#include "commands/RestoreCommands.h"
#include "commands/RunCommands.h"
#include "commands/SigninCommands.h"
#include "commands/TalkKeyCommands.h"
#include "commands/TasksBoardCommands.h"
#include "commands/TerminalCommands.h"
#include "commands/TurnCommands.h"
#include "commands/UndoCommands.h"
#include "commands/UpdateCommands.h"
#include "commands/VoiceLogCommands.h"
#include "commands/WorkspaceCommands.h"
#include "commands/WorkspaceFileCommands.h"
#include "commands/WorkspaceLifecycleCommands.h"
#include "commands/WorkspaceSetupCommands.h"

namespace lumo::commands {

// The registry is borrowed for the length of the call. The groups for agent terminals, analytics
// and app settings only hand over handlers that capture nothing; they reach the command context
// when a command runs, so no service has to be ready for them at this point.
void add_all_commands(CommandRegistry& registry) {
  add_dispatcher_commands(registry);
  add_signin_commands(registry);
  add_update_commands(registry);
  add_live_voice_commands(registry);
  add_lumo_account_commands(registry);
  add_quit_commands(registry);
  add_chat_search_commands(registry);
  // No include is named after this group; ChatExportSave.h is the closest match.
  add_chat_export_commands(registry);
  add_voice_log_commands(registry);
  add_ask_commands(registry);
  add_loop_commands(registry);
  add_chain_commands(registry);
  add_agent_history_commands(registry);
  add_workspace_commands(registry);
  add_workspace_file_commands(registry);
  add_workspace_lifecycle_commands(registry);
  add_workspace_setup_commands(registry);
  add_run_commands(registry);
  add_git_commands(registry);
  add_github_commands(registry);
  add_merged_work_commands(registry);
  add_checkpoint_commands(registry);
  add_fork_commands(registry);
  add_restore_commands(registry);
  add_turn_commands(registry);
  add_chat_list_commands(registry);
  add_chat_resume_commands(registry);
  add_screen_commands(registry);
  add_chat_open_commands(registry);
  add_chat_create_commands(registry);
  add_chat_agent_commands(registry);
  add_chat_transcript_commands(registry);
  add_chat_attach_commands(registry);
  add_report_commands(registry);
  add_undo_commands(registry);
  add_hub_commands(registry);
  add_hub_open_commands(registry);
  add_tasks_board_commands(registry);
  // Likewise, LastStateRestore.h is the include closest to this name.
  add_last_state_commands(registry);
  add_link_icon_commands(registry);
  add_notch_shade_commands(registry);
  add_float_window_commands(registry);
  add_bubble_commands(registry);
  add_notch_menu_commands(registry);
  add_dock_frame_commands(registry);
  // Settings, the error log and open_url come in here. All of these are registered for the
  // blocking pool, so their file and opener work runs there.
  add_app_settings_commands(registry);
  add_audio_commands(registry);
  add_talk_key_commands(registry);
  add_hotkey_commands(registry);
  add_login_item_commands(registry);
  // These handlers are registered with add_sync and no thread argument, unlike the settings
  // commands, so anything slow added to them would run wherever add_sync puts a handler by
  // default.
  add_analytics_commands(registry);
  add_project_list_commands(registry);
  add_project_read_commands(registry);
  add_practice_commands(registry);
  add_agent_status_commands(registry);
  add_model_catalog_commands(registry);
  add_compaction_commands(registry);
  add_account_commands(registry);
  // This group uses agent_argument from AgentStatusCommands.h, but as an ordinary function and not
  // through the registry, so it doesn't depend on add_agent_status_commands having run first.
  add_agent_terminal_commands(registry);
  add_notch_place_commands(registry);
  add_terminal_commands(registry);
}

}  // namespace lumo::commands
