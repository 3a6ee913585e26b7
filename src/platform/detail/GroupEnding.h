// Ending process groups so that their programs can clean up first: git removes its lock files
// when it is asked to end (SIGTERM), not when it is killed, and a lock it leaves makes every later
// git of the repository fail until the user removes it by hand.
#pragma once

#include "base/Clock.h"
#include "platform/ProcessTree.h"

#include <chrono>
#include <span>

namespace lumo::platform::detail {

// Asks every process of each leader's job to end (SIGTERM, and to the whole group at once while
// that reaches only the job), waits up to `grace` for them all together, then kills what is left
// as terminate_job does and waits at most 2 seconds, again for all of them together.
void end_groups_letting_them_clean_up(std::span<const GroupLeader> leaders, std::chrono::nanoseconds grace,
                                      base::Clock& clock);

}  // namespace lumo::platform::detail
