// An imported chat's transcript kept in step with its agent's own history. The user may go on
// working with the agent outside Lumo: each sync finds the agent's history for the chat, reads
// what was added since the last look (history.json) and appends it as transcript entries, or
// rebuilds the transcript when the history was edited, rewound or replaced behind that point,
// keeping the entries Lumo recorded itself. The agent's own to-do list goes into `tasks.json`.
//
// Nothing here fails towards the caller, and the agents' files and databases are only read. One
// process-wide lock serialises every sync and mark.
#pragma once

#include "harness/histories/HistoryFormats.h"
#include "platform/EnvVars.h"
#include "platform/Forward.h"
#include "records/Session.h"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace lumo::harness {

// A history kept as a JSON-lines file.
struct HistoryFile {
  std::filesystem::path path;
  HistoryFormat format = HistoryFormat::Claude;
  bool operator==(const HistoryFile&) const = default;
};
// OpenCode's database and the agent's session id in it.
struct HistoryDatabase {
  std::filesystem::path path;
  std::string session_id;
  bool operator==(const HistoryDatabase&) const = default;
};
using AgentHistorySource = std::variant<std::monostate, HistoryFile, HistoryDatabase>;

// Where the chat's agent keeps the history of the chat's session (the chat's `harness_session_id`,
// else its own id), looked up in the chat's working folder. None for Cursor, an unknown agent, or
// a history file whose metadata can't be read.
AgentHistorySource agent_history_source(const platform::DataFolder& data, std::string_view folder,
                                        const records::Session& session, const platform::EnvVars& env);

// Brings an imported chat's transcript up to date; the number of entries taken from the agent's
// history (0 when nothing was done, also for a chat that is not imported).
std::size_t sync_agent_history(const platform::DataFolder& data, std::string_view folder, std::string_view sid);

// Runs `step` while no sync or mark of any chat runs, none starting before it ends: a chat's folder
// that `step` takes away (its deletion) gets no transcript lines from a sync that had read the
// chat before.
void without_history_syncs(const std::function<void()>& step);

// Moves the read position to the present end of the agent's history without importing anything:
// after a turn whose steps Lumo recorded itself.
void mark_agent_history_read(const platform::DataFolder& data, std::string_view folder, std::string_view sid);

// Writes the agent's to-do list as the chat's task list ("ide-<n>" ids); nothing without a list.
void write_agent_todos(const platform::DataFolder& data, std::string_view folder, std::string_view sid,
                       const std::optional<std::vector<TodoItem>>& todos);

}  // namespace lumo::harness
