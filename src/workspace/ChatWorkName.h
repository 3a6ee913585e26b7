// The one-time naming of a new chat's workspace after the chat's work, as the title job does it:
// the name the backend proposed or, without one, the branch-name part of the chat's first words;
// then the log line, the analytics event, the note to the chat's live voice and the events.
#pragma once

#include "platform/Forward.h"
#include "workspace/GitRunner.h"
#include "platform/Analytics.h"
#include "workspace/WorkspaceNaming.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumo::workspace {

// What the naming reaches beyond the workspaces; the application wires it.
class ChatWorkHooks {
 public:
  virtual ~ChatWorkHooks() = default;
  // Sends a named event with a JSON payload to every window.
  virtual void emit(std::string_view event, std::string payload) = 0;
  // Hands `text` to the chat's live voice as project context; dropped when no voice runs there.
  virtual void post_project_context(std::string_view sid, std::string_view text) = 0;
  // The chat the application has active, if any.
  virtual std::optional<std::string> active_chat_id() = 0;
};

// The collaborators of name_chat_work; all must outlive the call.
struct ChatWorkNaming {
  const GitRunner& git;
  const platform::DataFolder& data;
  WorkspaceNamer& namer;
  ChatWorkHooks& hooks;
  // Where the "work_name" event goes; nothing is recorded without it.
  platform::Analytics* analytics = nullptr;
};

// Names the chat's workspace once: nothing at all when it is gone or no longer waits for a name.
// Otherwise one line "[lumo] work name: ..." by outcome, the analytics event "work_name" with
// "outcome", "ms" (`elapsed_ms`) and "fallback" (no work name was given), for a new name the
// voice's note, then "lumo://workspaces-synced" {"folder"} and, for the active chat,
// "lumo://session-changed" with its record.
void name_chat_work(const ChatWorkNaming& naming, std::string_view folder, std::string_view sid,
                    std::string_view workspace_id, std::optional<std::string_view> work_name,
                    std::string_view source_text, std::uint64_t elapsed_ms);

}  // namespace lumo::workspace
