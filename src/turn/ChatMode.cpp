/*
 * Checks a requested permission mode and writes it to the chat record in memory; a refused mode
 * returns before a field is touched.
 */
#include "turn/ChatMode.h"

#include <string>

namespace lumo::turn {

Result<void> set_chat_mode(records::Session& chat, std::string_view mode, std::optional<std::string_view> previous,
                           std::uint64_t now) {
  if (mode == "auto" || mode == "ask-destructive" || mode == "ask") {
    chat.plan_prev.reset();
    chat.plan_since.reset();
    chat.permission_mode = std::string(mode);
    return {};
  }
  if (mode != "plan") return Error("mode must be auto | ask-destructive | ask | plan");
  if (chat.harness != "claude") return Error("Plan mode is Claude Code's only");
  if (chat.permission_mode == "plan") return {};
  // With previous "plan" and a current mode of "ask", plan_prev becomes "ask".
  chat.plan_prev = previous && *previous != "plan" ? std::string(*previous) : chat.permission_mode;
  chat.plan_since = now;
  chat.permission_mode = "plan";
  return {};
}

}  // namespace lumo::turn
