// OpenCode ends at its start with "database is locked" when another OpenCode process holds its
// database at that moment (an undo's server, the agent of the turn before as it ends). It has
// written nothing then, so nothing was asked of it: it is started again after a pause, a few times.
#pragma once

#include "base/Clock.h"
#include "base/Log.h"
#include "harness/acp/detail/Connection.h"
#include "harness/acp/detail/SessionTurn.h"
#include "records/HarnessId.h"

#include <chrono>
#include <optional>

namespace lumo::harness::acp::detail {

// Every start counted, the first one too.
inline constexpr int kLockedDatabaseStarts = 3;
inline constexpr std::chrono::milliseconds kLockedDatabasePause{500};

// Whether `connection` ended with `error` that way: OpenCode's, before it wrote a message.
bool ended_on_a_locked_database(records::HarnessId harness, const Connection& connection,
                                const std::optional<AcpError>& error);

// The log's line for a start made again.
void note_locked_start(base::Logger& log);

// Waits `pause`; false, at once, when `stop` (when given) is given or Lumo quits meanwhile.
bool pause_unless_stopped(base::Clock& clock, StopFlag* stop, std::chrono::milliseconds pause);

}  // namespace lumo::harness::acp::detail
