// The sessions sync: brings a project's chat list up to date with the agents' own histories and,
// when the list changed, tells the windows with "lumo://sessions-synced". The agents' store watch
// asks for it after the agents' session files changed.
#pragma once

#include "platform/Forward.h"
#include "records/HarnessId.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace lumo::store {
class AgentIndexCache;
}

namespace lumo::harness {

class SessionsSync {
 public:
  virtual ~SessionsSync() = default;
  // `agent` none: every agent. Reports nothing; its failures stay with it.
  virtual void sync_sessions_and_notify(std::string_view folder, std::optional<records::HarnessId> agent) = 0;
};

// {"folder": <folder>}: the payload of "lumo://sessions-synced".
std::string sessions_synced_payload(std::string_view folder);

// The sync as far as the agents' histories are read today: Claude Code's session files of the
// project and its worktrees are imported as chats (for "claude" and for every agent); the other
// agents' sessions are not listed yet, so their syncs import nothing. The chats are listed
// before and after, and "lumo://sessions-synced" goes out when their number changed or any chat,
// in list order, differs in id, title or updated time.
class StoreSessionsSync final : public SessionsSync {
 public:
  using Emit = std::function<void(std::string_view event, std::string payload)>;
  // All three must outlive the object.
  StoreSessionsSync(const platform::DataFolder& data, store::AgentIndexCache& index, Emit emit);

  void sync_sessions_and_notify(std::string_view folder, std::optional<records::HarnessId> agent) override;

 private:
  const platform::DataFolder& m_data;
  store::AgentIndexCache& m_index;
  Emit m_emit;
};

}  // namespace lumo::harness
