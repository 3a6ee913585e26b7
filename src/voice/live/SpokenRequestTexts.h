// The two texts at the ends of a spoken request: the task text a chat's agent gets for it (in the
// modes where one voice serves several chats, and for a chat's own voice), and the key and text
// under which its result waits to be spoken by the right voice.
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

struct RelayKeyAndText {
  // "router" while a cross-chat voice runs, else the chat's id; none without a chat.
  std::optional<std::string> key;
  std::string text;
};

// Where a request's result is to be spoken and with what text: the cross-chat voice gets the
// project and chat named in front of the request.
RelayKeyAndText relay_key_and_text(bool cross_chat_voice_on, std::optional<std::string_view> chat_id,
                                   std::string_view project_name, std::string_view chat_title,
                                   std::string_view request_text);

}  // namespace lumo::voice::live
