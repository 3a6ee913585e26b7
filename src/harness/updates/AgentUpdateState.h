// The files of the agents' background updates in the data folder's "cache" folder: the update
// state file "agent-updates.json" (one record per agent, shown by the front end), the running
// marker "agent-update-<agent>.running" that exists while an update runs, and the agent's update
// log. A marker found at start-up is an update that Lumo's exit cut off: it becomes a failed record.
#pragma once

#include "base/Clock.h"
#include "base/Log.h"
#include "records/HarnessId.h"

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::harness {

// The agents kept current in the background, in this order.
inline constexpr std::array<records::HarnessId, 4> kAutoUpdatedAgents = {
    records::HarnessId::Claude, records::HarnessId::Codex, records::HarnessId::OpenCode, records::HarnessId::Pi};

inline constexpr std::string_view kCutOffError = "Lumo ended before the update finished";

// One attempt as the state file keeps it.
struct AgentUpdateRecord {
  std::optional<std::string> from;  // null only in a cut-off record whose marker lacked it
  std::optional<std::string> to;
  std::optional<std::string> now;   // the version found after the update
  std::uint64_t at = 0;             // Unix ms when written
  bool ok = false;
  std::optional<std::string> how;   // "npm", "native" or "upgrade"
  std::optional<std::string> error;
  bool interrupted = false;         // written only when true

  // Members in the order from, to, now, at, ok, how, error, [interrupted], log (always true).
  nlohmann::ordered_json to_json() const;
};

// The three paths under `home` (the user's home folder); none without one.
class AgentUpdateFiles {
 public:
  explicit AgentUpdateFiles(std::optional<std::filesystem::path> home) : m_home(std::move(home)) {}

  std::optional<std::filesystem::path> state_path() const;
  std::optional<std::filesystem::path> marker_path(records::HarnessId agent) const;
  std::optional<std::filesystem::path> log_path(records::HarnessId agent) const;

 private:
  std::optional<std::filesystem::path> m_home;
};

// The whole state file; an empty object when it is missing, unreadable or not an object.
nlohmann::ordered_json read_agent_update_state(const AgentUpdateFiles& files, base::Clock& clock,
                                               base::Logger& log);
// Sets the agent's record in the state file (the cache folder is created first); other records
// stay as they are, in their order. Failures are ignored.
void record_agent_update(const AgentUpdateFiles& files, records::HarnessId agent, const AgentUpdateRecord& record,
                         base::Clock& clock, base::Logger& log);

// Writes the running marker {from, to, how, at} as compact JSON, atomically, creating its folder;
// gives its path, or none when it couldn't be written (no home folder, no folder, a failed write).
std::optional<std::filesystem::path> write_update_marker(const AgentUpdateFiles& files, records::HarnessId agent,
                                                         const std::string& from, const std::string& to,
                                                         const std::string& how, std::uint64_t at,
                                                         base::Clock& clock, base::Logger& log);

// At start-up: turns every running marker left by an exit into a failed, interrupted record,
// adds the cut-off line to the agent's log when it exists, removes the marker. Gives the agents
// found, in the order claude, codex, opencode, pi.
std::vector<records::HarnessId> recover_cut_off_updates(const AgentUpdateFiles& files, base::Clock& clock,
                                                        base::Logger& log);

}  // namespace lumo::harness
