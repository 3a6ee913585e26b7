// The two texts at the ends of a spoken request: the task text a chat's agent gets for it, and the
// key and text under which its result waits to be spoken by the right voice.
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
