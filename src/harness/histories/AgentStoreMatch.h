// Which projects a change in an agent's own session store concerns, so the agents' store watch
// re-syncs only their chat lists.
#pragma once

#include "records/HarnessId.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::platform {
class DataFolder;
}
namespace lumo::store {
class AgentIndexCache;
}

namespace lumo::harness {

// One changed file of an agent's store, by what ties it to a project.
struct AgentStoreChange {
  enum class Kind {
    ClaudeProject,     // `name`: the folder under Claude Code's projects folder
    CodexSessionFile,  // `name`: the session file's path; its working folder decides
    GeminiProject,     // `name`: the folder under Gemini CLI's "tmp", or none (then every project)
    AllProjects,
    NoProject,
    PiSessionFolder,  // `name`: the session folder, or none
  };
  Kind kind = Kind::NoProject;
  std::optional<std::string> name;

  bool operator==(const AgentStoreChange&) const = default;
};

// The change an agent's changed session file stands for: `id` is the folder the agents' store
// watch took from the path (Claude Code's project folder, the Gemini hash folder, pi's session
// folder), none where the agent has none.
AgentStoreChange agent_store_change(records::HarnessId agent, const std::filesystem::path& path,
                                    const std::optional<std::string>& id);

// What the matching reads: the data folder for a project's workspaces, the agent index for
// Codex's session headers.
struct AgentStoreMatching {
  const platform::DataFolder& data;
  store::AgentIndexCache& index;
};

// The project's folders: the project folder, then the folder of each of its workspaces.
std::vector<std::string> project_folder_paths(const platform::DataFolder& data, std::string_view project_folder);

// Whether the change concerns the project: the project's folders are tried in turn.
bool is_agent_store_change(const AgentStoreMatching& matching, const AgentStoreChange& change,
                           std::string_view project_folder);

}  // namespace lumo::harness
