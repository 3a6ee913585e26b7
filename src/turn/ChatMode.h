// A chat's permission mode: how freely its agent may act without asking. Plan mode (Claude Code's
// only) remembers the mode it was entered from and when, so that leaving it returns there.
#pragma once

#include "base/Result.h"
#include "records/Session.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace lumo::turn {

// Sets the mode on the record (nothing is saved). "auto", "ask-destructive" and "ask" forget the
// plan memory; "plan" keeps the first entry's memory while the chat stays in plan mode, else
// remembers `previous` (unless it is "plan") or the current mode, with `now`. Errors, the record
// unchanged: "Plan mode is Claude Code's only", "mode must be auto | ask-destructive | ask | plan".
Result<void> set_chat_mode(records::Session& chat, std::string_view mode, std::optional<std::string_view> previous,
                           std::uint64_t now);

}  // namespace lumo::turn
