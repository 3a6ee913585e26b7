// The chats a spoken request or stop may be routed to when one voice serves all chats: the chats of
// the recent projects that matter now (pinned, the talk chat, the chat on screen, active in the
// last seven days), in that order, at most 60, each with a routing name unique in the list.
#pragma once

#include "platform/Forward.h"
#include "records/Session.h"
#include "voice/live/ChatSummaries.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::voice::routing {

// One candidate: its routing name, its description, its last activity and its group (the order
// of its reason: 0 pinned, 1 the talk chat, 2 the chat on screen, 3 another recent chat).
using RouteCandidate = live::RouterChat;

// Sorted by group, then pin time and last activity, the later first; ties keep the order of the
// recent projects and of each project's chats. Archived chats are never listed; a chat that is
// not pinned, talked to or on screen is listed only when it was active in the last seven days.
// Never fails: what cannot be read is left out.
std::vector<RouteCandidate> router_candidate_chats(const platform::DataFolder& data,
                                                   const std::optional<std::string>& active_sid,
                                                   const std::optional<std::string>& talk_sid);

// The chat's last activity in milliseconds since the Unix epoch (0 when unknown): its record's,
// or else the latest dated user, handoff or agent line of its transcript's last 256 KiB, which is
// then stored in its record so that later calls read it from there.
std::uint64_t chat_last_activity(const platform::DataFolder& data, std::string_view folder,
                                 const records::Session& chat);

}  // namespace lumo::voice::routing
