// The refresh of a project's workspace statuses that the rescan asks for: each workspace's git
// status recomputed and stored, and "lumo://workspaces-synced" {"folder"} sent to the windows when
// any of them changed.
#pragma once

#include "platform/Forward.h"
#include "store/Rescan.h"

#include <string_view>

namespace lumo::base {
class Clock;
}

namespace lumo::store {
class EventSink;
}

namespace lumo::workspace {

class GitRunner;

class StatusWorkspacesSync final : public store::WorkspacesSync {
 public:
  // All must outlive this.
  StatusWorkspacesSync(const GitRunner& git, const platform::DataFolder& data, store::EventSink& events,
                       base::Clock& clock)
      : m_git(git), m_data(data), m_events(events), m_clock(clock) {}

  // Runs git for every workspace: never on the thread that delivers commands.
  void emit_workspaces_synced(std::string_view folder) override;

 private:
  const GitRunner& m_git;
  const platform::DataFolder& m_data;
  store::EventSink& m_events;
  base::Clock& m_clock;
};

}  // namespace lumo::workspace
