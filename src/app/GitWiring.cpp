/*
 * Connects git's setup status with the windows and the agents' registry. GitReach serves
 * git_status both as its probe and as its notices, so one object reports the install status and
 * passes on requests to look at the agents again. GitAnnouncer sends a status to the windows as an
 * event.
 */
#include "app/detail/GitWiring.h"

#include "app/AgentServices.h"
#include "app/detail/ApplicationParts.h"
#include "platform/ChildSearchPath.h"
#include "platform/ProgramContext.h"
#include "shell/Shell.h"
#include "terminal/GitSetupStatus.h"

namespace lumo::app::detail {

void GitWiring::GitAnnouncer::announce(const records::JsonValue& status) {
  // Held through the emit too, so nothing else that takes this mutex can run between the test of
  // m_shell and its use. Without a shell the status is dropped.
  std::lock_guard guard(m_mutex);
  if (m_shell) m_shell->emit("lumo://git", shell::JsonText{status.dump()});
}

records::JsonValue GitWiring::GitReach::setup_status() {
  return terminal::git_install_status(
      platform::ProgramContext::native(&m_parts.git_parts.git_locator, m_parts.clock, m_parts.log));
}

void GitWiring::GitReach::rescan_agents() {
  // The cached statuses are dropped before the rescan, so it does not start from old ones.
  m_agents.registry.cache().invalidate_agent_statuses();
  m_agents.registry.cache().rescan_agents_and_announce();
}

void GitWiring::GitReach::recheck_claude_code() {
  m_agents.registry.cache().quick_check_agent(true, records::HarnessId::Claude);
}

// The order matters: git_reach takes git_announcer, git_status takes git_reach, and
// terminal_windows dereferences git_status, which must hold a value by then.
GitWiring::GitWiring(Parts& parts, AgentServices& agents)
    : git_announcer(parts.shell),
      git_reach(parts, agents, git_announcer),
      git_status(std::in_place, parts.git_parts.git_locator, parts.clock, parts.log,
                 platform::GitStatus::Options{.probe = git_reach, .notices = git_reach}),
      terminal_windows(terminal::FollowUpServices{parts.windows.window_events, agents.registry.cache(),
                                                  *git_status, platform::ChildSearchPath::process(),
                                                  parts.running.programs, parts.clock, parts.log},
                       parts.data) {}

}  // namespace lumo::app::detail
