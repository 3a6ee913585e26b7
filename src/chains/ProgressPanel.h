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
#include <string_view>
#include <vector>

namespace lumo::records {
struct Session;
}

namespace lumo::chains {

// One chat's row in the panel, `needs` as decided by the caller: its tasks, what it is at (the
// first ongoing task, else the last done one, else the title) and its workspace's name ("root"
// without one, or when it cannot be loaded).
records::ProgressRow progress_row_for_chat(const platform::DataFolder& data, std::string_view folder,
                                           const records::Session& chat, bool needs);

// The panel. `focus` (the chat of the question card on show) counts as needing the user.
std::vector<records::ProgressGroup> progress_panel_rows(const platform::DataFolder& data,
                                                        const std::optional<std::string>& focus);

}  // namespace lumo::chains
