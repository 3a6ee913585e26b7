// The tasks board: per recent project, the chats that need the user, work, failed, stopped with
// open tasks or finished a short while ago, most urgent first; and the chats last sent to that
// are not on it.
#pragma once

#include "platform/Forward.h"
#include "records/ProgressBoard.h"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::store {
class ChatListing;
}

namespace lumo::chains {

// A chat's task-list text as board tasks: entries without a title (or id) are skipped; statuses
// fold to "done", "ongoing" or "pending".
std::vector<records::BoardTask> parse_board_tasks(std::string_view text);

// Whether the chat's latest transcript entries (oldest first) show it waiting for the user.
bool events_show_blocked(const std::vector<nlohmann::ordered_json>& entries);

// The smallest state urgency over `rows`: "needs" 0, "working" 1, "error" 2, "stopped" 3, any
// other state (and no rows) 4.
int most_urgent_board_status(const std::vector<records::BoardRow>& rows);

enum class HiddenRows { Leave, Include };

// The board, over the projects' chats as `chats` gives them (the app passes its chat list cache,
// which reads only the records that changed). `focus` (the chat of the question card on show)
// counts as needing the user; with HiddenRows::Include hidden chats that failed or finished
// appear too.
std::vector<records::BoardGroup> build_board_rows(const platform::DataFolder& data, store::ChatListing& chats,
                                                  const std::optional<std::string>& focus, HiddenRows hidden);
// The same over the chats folders read afresh.
std::vector<records::BoardGroup> build_board_rows(const platform::DataFolder& data,
                                                  const std::optional<std::string>& focus, HiddenRows hidden);

// The five chats sent to last that are not on `board`, as idle rows.
std::vector<records::BoardRecentRow> board_recent_rows(const platform::DataFolder& data, store::ChatListing& chats,
                                                       const std::vector<records::BoardGroup>& board);
// The same over the chats folders read afresh.
std::vector<records::BoardRecentRow> board_recent_rows(const platform::DataFolder& data,
                                                       const std::vector<records::BoardGroup>& board);

}  // namespace lumo::chains
