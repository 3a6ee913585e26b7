// The words the voice is handed when an agent finished a request it passed on, and the
// transcript line that records a spoken request in the chat started for it.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::voice::live {

// "The agent finished the request "<request>". Relay this to the user, briefly: <result>" (the
// request trimmed and cut to 300 characters), or its forms without a request or without a
// result.
std::string agent_finished_relay_text(std::optional<std::string_view> request, std::string_view result);

// {"kind": "user", "text": <the trimmed request>, "voice": <the user's own spoken words, one text
// per piece>} for a request that started a new chat while no voice serves several chats; none
// otherwise, and for a blank request.
std::optional<nlohmann::ordered_json> voice_request_log_entry(bool new_chat, bool multi_chat, std::string_view request,
                                                              const std::vector<std::string>& spoken_words);

}  // namespace lumo::voice::live
