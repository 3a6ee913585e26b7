// Version texts of the agents' programs and of version-named folders: the numbers they are
// read as and the orders they are compared in.
#pragma once

#include "platform/SortOrders.h"

#include <filesystem>
#include <string_view>

namespace lumo::harness {

using VersionTriple = platform::VersionTriple;

// The first three "."-separated pieces as unsigned 32-bit numbers (one leading "+" allowed); a
// piece that is empty, holds anything else or overflows counts 0, as does a missing one. No
// prefix is dropped: "v1.2.3" reads as 0.2.3.
VersionTriple parse_version(std::string_view text);
// The version in the name of the folder that holds `path`, its leading "v"s dropped.
VersionTriple parent_folder_version(const std::filesystem::path& path);
// Whether folder `a` is named by a newer version than folder `b`, so that sorting by it puts the
// newest folder first.
bool version_less(const std::filesystem::path& a, const std::filesystem::path& b);
// Whether one version text is older than another: `version_older_than` in
// harness/claude/ClaudeVersions.h.

}  // namespace lumo::harness
