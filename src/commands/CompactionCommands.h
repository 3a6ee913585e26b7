// The commands of a chat's context window: how full it is (measured anew where the chat's agent
// can be asked), and its compaction by one agent turn of "/compact", recorded in the chat.
#pragma once

#include "store/Compaction.h"

#include <string_view>

namespace lumo::commands {

class CommandRegistry;
struct CommandContext;

void add_compaction_commands(CommandRegistry& registry);

// Records the end of a compaction in the chat's transcript and tells the windows
// ("lumo://session-event"): "compacted" when it worked, else a "note" with the failure.
class CompactionNotes final : public store::CompactionFinished {
 public:
  explicit CompactionNotes(CommandContext& context) : m_context(context) {}
  void compaction_finished(std::string_view folder, std::string_view sid, bool is_claude,
                           const store::CompactOutcome& outcome) override;

 private:
  CommandContext& m_context;
};

}  // namespace lumo::commands
