// OpenCode ends at its start with "database is locked" when another OpenCode process holds its
// database at that moment (an undo's server, the agent of the turn before as it ends). It has
// written nothing then, so nothing was asked of it: it is started again after a pause, a few times.
#pragma once

#include "base/Runtime.h"
#include "harness/acp/AcpTurn.h"
#include "harness/acp/detail/Connection.h"
#include "harness/acp/detail/SessionTurn.h"
#include "platform/EnvVars.h"
#include "records/HarnessId.h"

#include <chrono>
#include <memory>
#include <optional>

namespace lumo::harness::acp::detail {

// Every start counted, the first one too.
inline constexpr int kLockedDatabaseStarts = 3;
inline constexpr std::chrono::milliseconds kLockedDatabasePause{500};

// Whether `connection` ended with `error` that way: OpenCode's, before it wrote a message.
bool ended_on_a_locked_database(records::HarnessId harness, const Connection& connection,
                                const std::optional<AcpError>& error);

// After such an end: closes `ended`, says so in the log, waits the pause and starts the agent of
// `harness` again (its first start on a new data folder going alone, as any). Null, at once, when
// `stop` (when given) is given or Lumo quits during the pause.
std::shared_ptr<Connection> start_again_after_a_pause(Connection& ended, const AgentProcess& process,
                                                      Handlers& handlers, const AcpServices& services,
                                                      base::Runtime& runtime, records::HarnessId harness,
                                                      const platform::EnvPairs& env, StopFlag* stop);

}  // namespace lumo::harness::acp::detail
