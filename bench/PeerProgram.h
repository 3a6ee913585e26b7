// Starting a peer program for a benchmark's yardstick: the plain program doing the same work
// (grep, xwd, cjpeg), started directly without a shell and waited for.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace lumo::bench {

// Starts `args[0]` (looked up on PATH) with `args`, its standard output to `output` when given
// (made or emptied first), and waits for it. Its exit code, 128 + the signal's number when a
// signal ended it (as a shell says), or none when it could not be started or waited for.
std::optional<int> run_peer_program(std::vector<std::string> args,
                                    const std::optional<std::filesystem::path>& output = std::nullopt);

}  // namespace lumo::bench
