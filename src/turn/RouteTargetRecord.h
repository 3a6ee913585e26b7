// Where a spoken request is going, as its records keep it: the target chat, whether the routing
// chose it, and, while one voice serves several chats, the other chats it could have gone to.
#pragma once

#include "platform/Forward.h"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace lumo::turn {

// {"target": {"sid", "project", "workspace", "title", "agent"[, "about"]}, "routed", "router",
// "candidates": [...]}: the target as its route candidate describes it ("about" only then), else
// the chat id (null without one) and the folder's last component as project; the candidates only
// while a cross-chat voice mode is on. Never fails.
nlohmann::ordered_json route_candidates_json(const platform::DataFolder& data, std::string_view folder,
                                             const std::optional<std::string>& sid, bool routed);

}  // namespace lumo::turn
