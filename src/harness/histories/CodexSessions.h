// Codex's session store: the session files under "<home>/.codex/sessions" (read through the
// agent index, so only what is new costs anything), with the thread titles of
// "<home>/.codex/state_5.sqlite" and "<home>/.codex/session_index.jsonl".
#pragma once

#include "store/SessionImport.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::store {
class AgentIndexCache;
}

namespace lumo::harness {

// The Codex sessions whose working folder lies in one of `folders` (each session once, with the
// first folder that holds it), in the order of the walk. Codex's "guardian" sub-agent sessions
// are left out. The title is the thread's name (the index file's over the database's), else the
// first request, else "Codex session".
std::vector<store::AgentChat> codex_sessions_for_folders(store::AgentIndexCache& index,
                                                         const std::filesystem::path& home,
                                                         const std::vector<std::string>& folders);

// The ids of the "guardian" sub-agent sessions that ran in one of `folders`, in walk order.
std::vector<std::string> codex_guardian_session_ids(store::AgentIndexCache& index, const std::filesystem::path& home,
                                                    const std::vector<std::string>& folders);

// The first session file, in walk order, whose name ends with "-<id>.jsonl".
std::optional<std::filesystem::path> codex_session_file(const std::filesystem::path& home, std::string_view id);

}  // namespace lumo::harness
