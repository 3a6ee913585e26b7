// The task text a chat's agent gets for a spoken request, in the modes where one voice serves
// several chats and for a chat's own voice. (The key and text under which its result waits for the
// right voice are the turn's relay item's: turn/ChatRelay.h.)
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::voice::live {

// The agent's task text: a header, the trimmed request, the user's own words when they say
// something, then the screenshot and attachment paths each on a line of its own. Always ends
// with a line feed.
std::string voice_request_prompt(std::string_view request, std::optional<std::string_view> own_words,
                                 const std::vector<std::string>& screenshot_paths,
                                 const std::vector<std::string>& attachment_paths);

// The task text a chat's own voice hands its agent. Unreviewed, the user's words in `conversation`
// are the task and the voice's wording (`request_text`, trimmed) only a hint; reviewed (approved
// or edited in the Review window), the request is the task and the conversation context. The
// screenshot and attachment paths follow, each on a line of its own.
std::string build_agent_task_prompt(const std::vector<std::string>& conversation, std::string_view request_text,
                                    const std::vector<std::string>& screenshots,
                                    const std::vector<std::string>& attachments, bool reviewed);

}  // namespace lumo::voice::live
