// OpenCode's history of one session, read from its database as transcript entries.
#pragma once

#include "harness/histories/HistoryFormats.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace lumo::harness::detail {

struct OpencodeHistory {
  std::vector<nlohmann::ordered_json> entries;
  std::optional<std::vector<TodoItem>> todos;
  std::uint64_t after = 0;  // the newest message time taken (the old watermark when none was new)
};

// The parts of the session's messages created after `after`, in message and part order.
OpencodeHistory read_opencode_history(const std::filesystem::path& database, std::string_view session_id,
                                      std::uint64_t after);

// The creation time of the session's newest message (0 for a session without messages); none
// when the query fails.
std::optional<std::uint64_t> opencode_newest_message(const std::filesystem::path& database,
                                                     std::string_view session_id);

}  // namespace lumo::harness::detail
