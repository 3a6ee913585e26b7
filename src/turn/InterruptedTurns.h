// The chats whose agent turn a quit or a crash cut off: their records still say "running" when
// Lumo starts again. Each becomes idle and gets an "interrupted" transcript entry that offers a
// request to check where the agent got to and continue.
#pragma once

#include "platform/Forward.h"

#include <string>
#include <string_view>
#include <vector>

namespace lumo::turn {

inline constexpr std::string_view kInterruptedContinue =
    "Lumo was closed in the middle of your last turn — check where you got to and continue.";

// Marks the project's chats whose status is exactly "running"; their ids, in list order.
std::vector<std::string> resume_after_restart(const platform::DataFolder& data, std::string_view folder);

}  // namespace lumo::turn
