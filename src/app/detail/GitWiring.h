// The application's git side: the git status the windows are told of, which probes the agents
// again when it changes, and the terminal windows of the commands the user must see.
#pragma once

#include "platform/GitStatus.h"
#include "records/JsonValue.h"
#include "terminal/TerminalWindows.h"

#include <mutex>
#include <optional>

namespace lumo::shell {
class Shell;
}

namespace lumo::app {
class AgentServices;
}

namespace lumo::app::detail {

struct Parts;

struct GitWiring {
  // Sends "lumo://git" to the windows while the shell is there: a deferred refresh of the git status
  // may still run while the application closes.
  class GitAnnouncer {
   public:
    explicit GitAnnouncer(shell::Shell& shell) : m_shell(&shell) {}
    void announce(const records::JsonValue& status);
    void close() {
      std::lock_guard guard(m_mutex);
      m_shell = nullptr;
    }

   private:
    std::mutex m_mutex;
    shell::Shell* m_shell;
  };

  // The status object made with the chosen git, and what a fresh one reaches: the agents probed
  // again and the windows told.
  class GitReach final : public platform::GitSetupProbe, public platform::GitStatusNotices {
   public:
    GitReach(Parts& parts, AgentServices& agents, GitAnnouncer& announcer)
        : m_parts(parts), m_agents(agents), m_announcer(announcer) {}
    records::JsonValue setup_status() override;
    void rescan_agents() override;
    void recheck_claude_code() override;
    void announce(const records::JsonValue& status) override { m_announcer.announce(status); }

   private:
    Parts& m_parts;
    AgentServices& m_agents;
    GitAnnouncer& m_announcer;
  };

  // The parts and the agents' services must outlive this.
  GitWiring(Parts& parts, AgentServices& agents);

  GitAnnouncer git_announcer;
  GitReach git_reach;
  // The git status probes the agents again when it changes: it goes before the agents' services.
  std::optional<platform::GitStatus> git_status;
  // The terminal windows opened for commands the user must see, followed to their end, after
  // which the agents and git are checked again.
  terminal::TerminalWindows terminal_windows;
};

}  // namespace lumo::app::detail
