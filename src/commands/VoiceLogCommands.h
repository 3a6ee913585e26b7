// The voice log's commands (`voice_log_page`, `voice_log_days`, `voice_log_clear`) and the daily
// voice use's (`voice_pace`): paging through what was said, the days with entries in the user's
// time zone, clearing the log, and the last 30 days' sums.
#pragma once

namespace lumo::commands {

class CommandRegistry;

void add_voice_log_commands(CommandRegistry& registry);

}  // namespace lumo::commands
