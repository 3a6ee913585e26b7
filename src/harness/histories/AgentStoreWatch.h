// The agents' store watch: which of the agents' own session files count when they change, and
// for which agent (the handler of the agents' store watcher), which folders that watcher watches,
// and what a settled batch of changes does: a sessions sync of every project the changes concern,
// once per project and agent.
#pragma once

#include "harness/histories/AgentSessionDirs.h"
#include "records/HarnessId.h"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::harness {

// What the agents' store watcher's handler puts on its queue. Equal events merge while they wait.
struct AgentStoreEvent {
  enum class Kind {
    FileChange,  // a session file or database of `agent` changed
    FolderMark,  // something changed directly inside a folder watched in place of a missing one
    RescanMark,  // change notices were lost
  };
  Kind kind = Kind::FileChange;
  std::filesystem::path path;     // the changed file (file changes only)
  std::optional<std::string> id;  // the agent's folder name that names the project or session
  records::HarnessId agent = records::HarnessId::Claude;

  static AgentStoreEvent folder_mark() { return {Kind::FolderMark, {}, {}, records::HarnessId::Claude}; }
  static AgentStoreEvent rescan_mark() { return {Kind::RescanMark, {}, {}, records::HarnessId::Claude}; }
  bool operator==(const AgentStoreEvent&) const = default;
};

// The file change a changed path is, by the first of the agents' folders that holds it: below
// Claude Code's projects folder a ".jsonl" two levels down (id: the project key folder); below
// Codex's sessions folder any ".jsonl"; below the Gemini home (but not its temporary folder) the
// Antigravity summaries database, conversation ".meta" files and brain transcripts; below the
// Gemini temporary folder "<hash>/chats/<name>.jsonl" (id: the hash); below pi's sessions folder a
// ".jsonl" two levels down (id: the session folder); "opencode.db" and its "-wal" directly in
// OpenCode's folder. None when the deciding folder's rule doesn't match or no folder holds it.
std::optional<AgentStoreEvent> agent_store_file_change(const AgentSessionDirs& dirs,
                                                       const std::filesystem::path& path);

// One sync a settled batch asks for: a project and an agent (none: every agent).
struct SessionsSyncRequest {
  std::string folder;
  std::optional<records::HarnessId> agent;

  bool operator==(const SessionsSyncRequest&) const = default;
};

// Whether a file change concerns a project folder (the store's matching rule).
using ConcernsProject = std::function<bool(const AgentStoreEvent& change, std::string_view folder)>;

// The syncs of a settled batch, given the known project folders: with a rescan mark, every
// project with every agent and nothing else; otherwise, change by change in batch order and
// project by project in list order, each (project, agent) the change concerns, once.
std::vector<SessionsSyncRequest> agent_store_batch_syncs(const std::vector<AgentStoreEvent>& batch,
                                                         const std::vector<std::string>& known_folders,
                                                         const ConcernsProject& concerns);

}  // namespace lumo::harness

template <>
struct std::hash<lumo::harness::AgentStoreEvent> {
  std::size_t operator()(const lumo::harness::AgentStoreEvent& event) const noexcept {
    std::size_t h = std::hash<int>{}(static_cast<int>(event.kind));
    h = h * 31 + std::hash<std::filesystem::path>{}(event.path);
    h = h * 31 + (event.id ? std::hash<std::string>{}(*event.id) : 7);
    return h * 31 + std::hash<int>{}(static_cast<int>(event.agent));
  }
};
