// Forking a chat (the work behind `chat_fork`): a new chat that continues another from a point of its
// conversation, in a workspace of its own whose files are as they were at that point, with the
// conversation up to there, the same agent and settings, and a note that tells the agent where it
// now works. The agent's own session is copied where the agent allows it; otherwise the new
// session starts fresh and is handed the conversation as text.
#pragma once

#include "base/Result.h"
#include "records/ChatSearch.h"

#include <cstdint>
#include <string_view>

namespace lumo::harness {
struct HistoryCutContext;
}
namespace lumo::store {
class ChatsBeingMade;
}
namespace lumo::workspace {
struct Services;
}

namespace lumo::snapshot {

// Forks the chat `sid` of the project `folder` after the agent reply (`after`) or before the user
// message whose "ts" is `at`. Errors: "no such chat", the fork point's, "that checkpoint is gone",
// the snapshot's and the workspace's. Every check comes before the new workspace is made, and a
// workspace that can't be made leaves nothing behind; from there on the fork goes through, and the
// new workspace's set-up starts. The agent's session is copied through `history_cut`. The new
// chat is marked in `being_made` until its record shows its use (the note for its agent).
Result<records::ForkResult> fork_chat(const workspace::Services& services, const harness::HistoryCutContext& history_cut,
                                      store::ChatsBeingMade& being_made, std::string_view folder,
                                      std::string_view sid, std::uint64_t at, bool after);

}  // namespace lumo::snapshot
