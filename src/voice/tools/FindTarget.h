// The voice's find_target tool: the user's words resolved to one chat among the route candidates
// (route, ask or none, with a note for the voice), or, when they carry an issue or pull-request
// number or name no chat, to an open GitHub item of the recent projects that a new chat can start
// from (start or ask_start). The current chat's record comes with every answer.
#pragma once

#include "snapshot/GithubStart.h"
#include "snapshot/RouteCandidates.h"
#include "voice/routing/SessionNames.h"

#include <nlohmann/json_fwd.hpp>

#include <string_view>

namespace lumo::voice::live {
struct VoiceToolParts;
class VoiceToolCall;
}  // namespace lumo::voice::live

namespace lumo::voice::routing {

// {"decision", "note", "target", "score", "options", "current"}: a chat as {"id", "name", "title"},
// a GitHub item as {"project", "kind", "number", "title", "url"} (with "branch" for a pull request
// that has one); "target" only when there is one and "current" only when the current chat is a
// candidate.
nlohmann::ordered_json find_target_answer(std::string_view words, const snapshot::RouteCandidates& candidates,
                                          const snapshot::GithubItemsList& github,
                                          const CodeNamesMentioned& code_names);

// find_target for a voice of several chats, over the candidates of the app's active chat; a chat's
// own voice is told the tool is not for it.
void find_target_tool(const live::VoiceToolParts& parts, const live::VoiceToolCall& call);

}  // namespace lumo::voice::routing
