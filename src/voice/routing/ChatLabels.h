// How the voice names chats and reads them: a free text cut to one short line, the spoken label of
// a chat ("<project>/<workspace> \"<title>\""), that label for a chat known by its id alone, and
// the exchanges (each request with the agent's reply) of a transcript's tail.
#pragma once

#include "base/Text.h"
#include "platform/Forward.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::voice::routing {

// The text's words (split at runs of Unicode white space) joined by single spaces; when that has
// more than `limit` characters, its first `limit` and "…" (so `limit` + 1 characters, a space
// before the ellipsis kept). The one cut all of the voice's notes and routing texts use.
inline std::string one_line_cut(std::string_view text, std::size_t limit) {
  return base::one_line_cut_plus(text, limit);
}

// "<project>/<workspace> \"<title>\"": the project folder's last component (empty for a root),
// the chat's workspace label ("root" also when the chat or its workspace can't be found) and its
// title cut to 60 characters ("New session" when it does not load or its title is blank).
std::string chat_label_for_voice(const platform::DataFolder& data, std::string_view folder, std::string_view sid);

// The label of the chat with this id in the first of the recent projects that holds it; none when
// no recent project does.
std::optional<std::string> recent_chat_label(const platform::DataFolder& data, std::string_view sid);

// One request of a chat and the agent's last answer to it (empty until one follows).
struct Exchange {
  std::string request;
  std::string reply;
  bool operator==(const Exchange&) const = default;
};

// The exchanges of transcript lines, in order: a "user" line opens one, a "handoff" line opens one
// marked "(handed over from another agent) ", an "agent" line sets the open one's reply (markers
// taken out). Lines that don't parse, carry no text or come before any request are passed over.
std::vector<Exchange> chat_last_request_text(std::string_view transcript_lines);

}  // namespace lumo::voice::routing
