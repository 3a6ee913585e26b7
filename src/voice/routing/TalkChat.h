// Which chat a loosely named or unnamed request means when one voice serves all chats: the talk
// chat (the chat in which the user last pressed talk), the router's verdict read into a decision,
// a chat found by a loose name, names made unique among the candidates, and the deictic words
// ("this", "here" and their counterparts in several Indian languages).
#pragma once

#include "snapshot/RouteSummaries.h"
#include "voice/live/RouteTargets.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::voice::routing {

using live::find_chat_by_name;
using live::RouteDecision;

// The chat in which the user last pressed talk. Kept in memory only, one for the process.
struct TalkChat {
  std::string project_folder;
  std::string session_id;
  bool operator==(const TalkChat&) const = default;
};

// A copy of the talk chat; none before the user first pressed talk and after the talk chat ended.
std::optional<TalkChat> viewed_chat();
// The talk chat's session id, or none.
std::optional<std::string> talk_chat_sid();
// Replaces the talk chat (none: the talk chat ended). Called where the user presses talk in a chat
// and where muting ends it.
void replace_talk_chat(std::optional<TalkChat> chat);
// Takes the talk chat out in one step, leaving none (muting ends the talk this way, so a press of
// talk in between is never lost).
std::optional<TalkChat> take_talk_chat();

// What an unnamed request is weighed against: the talk chat's and the on-screen chat's names and
// whether the hub window has the keyboard focus.
struct RouteState {
  std::optional<std::string> talk;
  std::optional<std::string> viewed;
  bool front = false;
};

// The router's label read into a decision over `names`: empty or "unclear" asks with no choices,
// "no_request" is nothing, "unnamed" goes to the talk chat (asking between it and the chat on
// screen when the request points at "this" or "here"), else to the chat the label names (asking
// when it names none). Verdict words are compared exactly.
RouteDecision resolve_route_decision(std::string_view label, const std::vector<std::string>& names,
                                     const RouteState& state, std::string_view request);

// "<project>/<workspace label>" for each candidate, in order, with "#<n>" (its running count)
// appended wherever two or more candidates share one.
std::vector<std::string> unique_chat_labels(const std::vector<snapshot::RouteCandidate>& candidates);

// True when the text holds "this", "here" or "this one" as words (any case), or one of their
// Tamil, Malayalam, Hindi, Marathi, Telugu, Kannada or Bengali counterparts anywhere.
bool is_deictic_request(std::string_view text);

}  // namespace lumo::voice::routing
