// A spoken request that waited in the Review window over a restart and was approved afterwards:
// no delivery waits for it any more, so it runs here as a voice turn of its chat, and the chat's
// voice is told how it went.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lumo::turn {

class TurnRunner;
struct TurnReply;

// What the voice hears when the turn ended: the error cut to 200 characters, the agent's trimmed
// reply, or only that it finished; none for a turn the user stopped.
std::optional<std::string> restored_review_relay(const TurnReply& reply);

// Runs the turn on the calling thread, from start to end: `task` is what the agent reads, `text`
// the request as the chat's transcript shows it. `sid` none: the project's active chat, or a new
// one.
void run_restored_review(TurnRunner& runner, std::string_view folder, const std::optional<std::string>& sid,
                         std::string_view text, std::string task);

}  // namespace lumo::turn
