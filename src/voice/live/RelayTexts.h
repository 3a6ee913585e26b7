// The transcript line that records a spoken request in the chat started for it. (The words the
// voice is handed when an agent finished a request are the turn's: turn/ChatRelay.h.)
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::voice::live {

// {"kind": "user", "text": <the trimmed request>, "voice": <the user's own spoken words, one text
// per piece>} for a request that started a new chat while no voice serves several chats; none
// otherwise, and for a blank request.
std::optional<nlohmann::ordered_json> voice_request_log_entry(bool new_chat, bool multi_chat, std::string_view request,
                                                              const std::vector<std::string>& spoken_words);

}  // namespace lumo::voice::live
