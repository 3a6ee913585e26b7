// The progress panel: per recent project, the chats that are active now (those that need the
// user first, then running, then failed, then the rest; at most "progress_per_project" of them)
// and below them the chats that went quiet within the last three hours. A row tells the chat's
// tasks, what it is at and its workspace's name ("root" without one).
#pragma once

#include "platform/Forward.h"
#include "records/ProgressBoard.h"

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace lumo::chains {

// How many chats a project shows in its rows: a whole number n >= 0 gives 1 for 0 and min(n, 8)
// otherwise; anything else (missing, text, fraction, negative) gives 3.
std::size_t progress_per_project(const nlohmann::ordered_json& settings);

// The panel. `focus` (the chat of the question card on show) counts as needing the user.
std::vector<records::ProgressGroup> progress_panel_rows(const platform::DataFolder& data,
                                                        const std::optional<std::string>& focus);

}  // namespace lumo::chains
