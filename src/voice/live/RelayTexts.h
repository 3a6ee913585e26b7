// The words the voice is handed when an agent finished a request it passed on.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lumo::voice::live {

// "The agent finished the request "<request>". Relay this to the user, briefly: <result>" (the
// request trimmed and cut to 300 characters), or its forms without a request or without a
// result.
std::string agent_finished_relay_text(std::optional<std::string_view> request, std::string_view result);

}  // namespace lumo::voice::live
