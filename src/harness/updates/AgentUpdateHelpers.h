// Steps of the agents' background updates over one item each: an agent's entry in the backend's
// latest-versions answer, whether an npm output line says more than "npm error", and a program
// path in the form that compares with the paths of running programs.
#pragma once

#include "records/HarnessId.h"

#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::harness {

struct LatestVersionEntry {
  std::string version;
  records::HarnessId agent = records::HarnessId::Claude;
  std::vector<std::string> ok;  // the strings of its "ok" array, in order
  bool operator==(const LatestVersionEntry&) const = default;
};

// "agents".<agent id> of the answer; none unless its "version" is a string.
std::optional<LatestVersionEntry> latest_agent_version_entry(const nlohmann::ordered_json& answer,
                                                             records::HarnessId agent);

// False for a line (trimmed by the caller) that is only "npm ERR!" or "npm error", in any letter
// case of A to Z: the caller looks for the first line that says what went wrong.
bool not_bare_npm_error(std::string_view line);

// The canonical path, normalised for matching ("\" to "/", verbatim prefixes dropped, runs of "/"
// made one, lowercased), with a "/" at the end when the given text ended with one; none when the
// path cannot be canonicalised.
std::optional<std::string> comparable_program_path(const std::filesystem::path& path);

}  // namespace lumo::harness
