// QUITTING: set once the application has decided to quit or restart, never cleared. The one
// process-wide flag of the program: the exit handling, the last-state savers, the quit sequence
// and the windows' events read it from any thread.
#pragma once

namespace lumo::base {

bool quitting();
// Sets the flag; true when it was already set (the writers exchange, so exactly one of them
// sees false).
bool set_quitting();

}  // namespace lumo::base
