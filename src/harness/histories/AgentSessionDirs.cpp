/*
 * Works out where each agent keeps its sessions from the home folder and two environment
 * variables, by joining paths only, so a returned folder need not exist. The two override helpers
 * also serve lookups that need just one agent's folder.
 */
#include "harness/histories/AgentSessionDirs.h"

namespace lumo::harness {

std::array<std::pair<std::filesystem::path, records::HarnessId>, 6> AgentSessionDirs::with_agents() const {
  using records::HarnessId;
  // Gemini has two entries because its chats can lie under either folder, so an agent can't serve
  // as a unique key here.
  return {{{claude_projects, HarnessId::Claude},
           {codex_sessions, HarnessId::Codex},
           {gemini_tmp, HarnessId::Gemini},
           {pi_sessions, HarnessId::Pi},
           {opencode_data, HarnessId::OpenCode},
           {gemini_home, HarnessId::Gemini}}};
}

std::filesystem::path pi_agent_dir(const std::filesystem::path& home, const platform::EnvVars& env) {
  if (auto dir = env.get("PI_CODING_AGENT_DIR")) return *dir;
  return home / ".pi" / "agent";
}

std::filesystem::path gemini_home_dir(const std::filesystem::path& home, const platform::EnvVars& env) {
  if (auto dir = env.get_non_blank("GEMINI_HOME")) return *dir;
  return home / ".gemini";
}

std::optional<AgentSessionDirs> agent_session_dirs(const std::optional<std::filesystem::path>& home,
                                                   const platform::EnvVars& env) {
  if (!home) return std::nullopt;
  // Filled by position: six paths in the wrong order would still compile. With GEMINI_HOME=/g the
  // last folder is /g, while the third stays under the home folder.
  return AgentSessionDirs{*home / ".claude" / "projects",
                          *home / ".codex" / "sessions",
                          *home / ".gemini" / "tmp",
                          pi_agent_dir(*home, env) / "sessions",
                          *home / ".local" / "share" / "opencode",
                          gemini_home_dir(*home, env)};
}

}  // namespace lumo::harness
