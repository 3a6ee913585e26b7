// The first line of an agent's session file, where the agents write the session's header.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <optional>

namespace lumo::harness::detail {

// The first line (up to the first line feed, at most 1 MiB) parsed as JSON; none when the file
// can't be read, or the line is not valid UTF-8 or not JSON.
std::optional<nlohmann::ordered_json> first_line_json(const std::filesystem::path& file);

}  // namespace lumo::harness::detail
