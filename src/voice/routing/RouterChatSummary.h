// The card of one candidate chat for the request router: a few plain lines saying what the chat is,
// where it stands and what it has been doing (its about line, tasks, changed files, current
// request, and its notes or its first and latest exchanges). The changed files come from git and
// are kept for two minutes per workspace.
#pragma once

#include "platform/Forward.h"
#include "voice/routing/RouterCandidates.h"

#include <cstdint>
#include <string>

namespace lumo::workspace {
class GitRunner;
}

namespace lumo::voice::routing {

// The card; "<name>: (gone)" when the chat's record no longer loads. All cards of one routing
// pass the same `now_ms`. Reads the chat's files and may run git; never fails.
std::string router_chat_summary(const platform::DataFolder& data, const workspace::GitRunner& git,
                                const RouteCandidate& candidate, std::uint64_t now_ms);

}  // namespace lumo::voice::routing
