// A process's state and parent as /proc/<pid>/stat gives them, for tests that watch the processes
// they start end.
#pragma once

#include <sys/types.h>

#include <optional>

namespace lumo::testing {

struct ProcStat {
  char state = 0;  // 'R', 'S', ... 'Z' for a zombie waiting to be reaped
  pid_t parent = 0;
};

// None when there is no such process, also when it goes between the file's open and its read.
std::optional<ProcStat> read_proc_stat(pid_t pid);

// Whether the process has ended: gone, or a zombie.
bool process_ended(pid_t pid);

}  // namespace lumo::testing
