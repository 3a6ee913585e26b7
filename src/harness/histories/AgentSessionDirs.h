// Where the coding agents keep their own session histories: the six folders that the agents'
// store watcher watches and whose changes bring a project's chat list up to date.
#pragma once

#include "platform/EnvVars.h"
#include "records/HarnessId.h"

#include <array>
#include <filesystem>
#include <optional>

namespace lumo::harness {

struct AgentSessionDirs {
  std::filesystem::path claude_projects;  // "<home>/.claude/projects"
  std::filesystem::path codex_sessions;   // "<home>/.codex/sessions"
  std::filesystem::path gemini_tmp;       // "<home>/.gemini/tmp"
  // "sessions" in pi's agent folder: PI_CODING_AGENT_DIR when set, else "<home>/.pi/agent".
  std::filesystem::path pi_sessions;
  std::filesystem::path opencode_data;  // the folder of "opencode.db": "<home>/.local/share/opencode"
  // GEMINI_HOME when it is set and not blank, else "<home>/.gemini".
  std::filesystem::path gemini_home;

  // The six folders with their agents, in the order above.
  std::array<std::pair<std::filesystem::path, records::HarnessId>, 6> with_agents() const;
  bool operator==(const AgentSessionDirs&) const = default;
};

// The folders for `home`, reading PI_CODING_AGENT_DIR and GEMINI_HOME from `env`; none without a
// home folder.
std::optional<AgentSessionDirs> agent_session_dirs(const std::optional<std::filesystem::path>& home,
                                                   const platform::EnvVars& env);

// Pi's agent folder: PI_CODING_AGENT_DIR when it is set, else "<home>/.pi/agent".
std::filesystem::path pi_agent_dir(const std::filesystem::path& home, const platform::EnvVars& env);
// The Gemini home folder: GEMINI_HOME when it is set and not blank, else "<home>/.gemini".
std::filesystem::path gemini_home_dir(const std::filesystem::path& home, const platform::EnvVars& env);

}  // namespace lumo::harness
