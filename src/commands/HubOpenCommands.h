// Bringing the hub forward from another window: on a chat (`hub_show_chat`) or on the new-project
// flow for a folder (`hub_new_project`). The target waits in the hub hand-over until the hub's
// page takes it on the event that announces it.
#pragma once

#include "base/Result.h"
#include "commands/HubHandOver.h"

#include <string>
#include <string_view>

namespace lumo::commands {

class CommandRegistry;
struct CommandContext;

inline constexpr std::string_view kHubOpenChatEvent = "lumo://hub-open-chat";
inline constexpr std::string_view kHubNewProjectEvent = "lumo://hub-new-project";
inline constexpr std::string_view kHubReportEvent = "lumo://hub-report";

// The hub brought forward on its report page: the report is marked pending (hub_take_report
// answers it once), the hub shown, and its page told. On the window thread; called from the
// event-loop thread it does not wait.
Result<void> open_report_in_hub(CommandContext& context);

// On the window thread: `chat` waits for the hub (replacing an earlier one, which stays even when
// the hub cannot be shown), the hub comes forward and its page hears "lumo://hub-open-chat".
Result<void> hub_open_chat(CommandContext& context, HubChat chat);

// On the window thread: the folder waits for the hub's new-project flow, the hub comes forward
// and its page hears "lumo://hub-new-project".
Result<void> hub_new_project(CommandContext& context, std::string folder);

void add_hub_open_commands(CommandRegistry& registry);

}  // namespace lumo::commands
