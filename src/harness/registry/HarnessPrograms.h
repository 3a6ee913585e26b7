// Finding each agent's program and asking it for its version: the program names per agent, the
// version probe that decides whether a found program works (with its Git Bash and Node.js
// checks), and the other installed copies a status lists.
#pragma once

#include "records/AgentStatus.h"
#include "records/HarnessId.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace lumo::platform {
struct ProgramContext;
}

namespace lumo::harness {

// The agent's program names, looked up in this order (none for Antigravity, whose program is its
// adapter).
std::vector<std::string> harness_program_names(records::HarnessId id);

// The agent's program: the agent search folders, then the login search path (Cursor by its own
// rule, OpenCode falling back to its desktop app's program); for Antigravity the newest
// installed adapter.
std::optional<std::filesystem::path> find_harness_program(records::HarnessId id,
                                                          const platform::ProgramContext& context);
// The same lookup over the agent search folders alone: what the status cache and the sign-in
// fingerprints compare.
std::optional<std::filesystem::path> find_harness_program_in_search_folders(records::HarnessId id,
                                                                            const platform::ProgramContext& context);

// What the version probe found.
struct HarnessProbe {
  std::optional<std::filesystem::path> program;
  std::optional<std::string> version;
  std::optional<std::string> broken;
  std::optional<std::string> broken_needs;  // "git", "git_path" or "node"
  bool operator==(const HarnessProbe&) const = default;
};

inline constexpr std::string_view kGitForWindowsPage = "https://git-scm.com/download/win";

// Finds the program and runs "<program> --version" (5 s at most). Never fails: problems are in
// `broken`.
HarnessProbe harness_version_probe(records::HarnessId id, const platform::ProgramContext& context);

// Up to three other copies of the agent's program in the agent search folders, each with its
// version and install label; empty for Antigravity and Cursor.
std::vector<records::OtherCopy> other_copies(records::HarnessId id, const std::optional<std::filesystem::path>& primary,
                                             const platform::ProgramContext& context);

}  // namespace lumo::harness
