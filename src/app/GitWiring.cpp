#include "app/detail/GitWiring.h"

#include "app/AgentServices.h"
#include "app/detail/ApplicationParts.h"
#include "platform/ChildSearchPath.h"
#include "platform/ProgramContext.h"
#include "shell/Shell.h"
#include "terminal/GitSetupStatus.h"

namespace lumo::app::detail {

void GitWiring::GitAnnouncer::announce(const records::JsonValue& status) {
  std::lock_guard guard(m_mutex);
  if (m_shell) m_shell->emit("lumo://git", shell::JsonText{status.dump()});
}

GitWiring::GitWiring(Parts& parts, AgentServices& agents)
    : git_announcer(parts.shell),
      git_status(
          std::in_place, parts.git_parts.git_locator, parts.clock, parts.log,
          platform::GitStatus::Options{
              .hooks = {
                  .rescan_agents =
                      [&agents] {
                        agents.registry.cache().invalidate_agent_statuses();
                        agents.registry.cache().rescan_agents_and_announce();
                      },
                  .recheck_claude_code =
                      [&agents] {
                        agents.registry.cache().quick_check_agent(true, records::HarnessId::Claude);
                      },
                  .setup_status =
                      [&parts] {
                        return terminal::git_install_status(
                            platform::ProgramContext::native(&parts.git_parts.git_locator, parts.clock, parts.log));
                      },
                  .announce = [this](const records::JsonValue& status) { git_announcer.announce(status); }}}),
      terminal_windows(terminal::FollowUpServices{parts.windows.window_events, agents.registry.cache(),
                                                  *git_status, platform::ChildSearchPath::process(),
                                                  parts.running.programs, parts.clock, parts.log},
                       parts.data) {}

}  // namespace lumo::app::detail
