// The decision on a permission request that Claude Code sends through the helper's permission
// prompt tool: Claude Code's own question tool becomes a question card, calls that only run
// Lumo's helper tools pass quietly, a chat in plan mode refuses everything but the plan, the plan
// itself becomes the plan-approval card, and every other call a permission card.
#pragma once

#include "records/JsonValue.h"
#include "turn/OwnToolCheck.h"
#include "turn/QuestionFlow.h"

#include <optional>
#include <string>
#include <string_view>

namespace lumo::turn {

inline constexpr std::string_view kPlanModeRefusal =
    "This chat is in plan mode: don't edit files or run commands yet. Finish the plan and present it with "
    "ExitPlanMode — the user approves it before any change.";

// The decision object for `request` (with "tool_name" and "input") from the chat `sid` of the
// project `folder`; it may carry the markers "_lumo_quiet", "_lumo_user_denied" and
// "_lumo_stopped", which never reach the answer file. Blocks while a card waits.
records::JsonValue answer_permission_request(QuestionFlow& flow, ChatFacts& chats, OwnToolCheck& own,
                                             std::string_view folder, std::string_view sid,
                                             const records::JsonValue& request, base::Logger& log);

}  // namespace lumo::turn
