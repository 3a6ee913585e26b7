// Version texts of the agents' programs: the numbers they are read as and the orders they are
// compared in.
#pragma once

#include "platform/SortOrders.h"

#include <string_view>

namespace lumo::harness {

using VersionTriple = platform::VersionTriple;

// The first three "."-separated pieces as unsigned 32-bit numbers (one leading "+" allowed); a
// piece that is empty, holds anything else or overflows counts 0, as does a missing one. No
// prefix is dropped: "v1.2.3" reads as 0.2.3.
VersionTriple parse_version(std::string_view text);
// A version-named folder's version: `folder_version_major` in platform/AgentPrograms.h.
// Whether one version text is older than another: `version_older_than` in
// harness/claude/ClaudeVersions.h.

}  // namespace lumo::harness
