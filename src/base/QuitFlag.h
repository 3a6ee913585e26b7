// QUITTING: set once the application has decided to quit or restart, never cleared. The one
// process-wide flag of the program: the exit handling, the last-state savers, the quit sequence
// and the windows' events read it from any thread.
#pragma once

#include <chrono>

namespace lumo::base {

// How often a wait on something outside (an agent, a server) that has a limit of its own looks at
// the flag: a quit ends it at once instead of waiting out that limit.
inline constexpr std::chrono::milliseconds kQuitLook{100};

bool quitting();
// Sets the flag; true when it was already set (the writers exchange, so exactly one of them
// sees false).
bool set_quitting();

}  // namespace lumo::base
