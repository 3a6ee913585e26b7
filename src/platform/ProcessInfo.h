// What a process can learn about itself and the processes that started it: the path of its own
// program file, and its chain of parents, each named by its id and start time so that a reused
// process id is never taken for the process that had it before.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace lumo::platform {

// The full path of the running program file as the system reports it for this process (not
// argv[0]). Under a hard link it is the name the program was started by.
std::optional<std::filesystem::path> current_program_path();

struct ProcessIdentity {
  std::uint64_t pid = 0;
  std::uint64_t start_time = 0;  // in the system's own units, only compared

  bool operator==(const ProcessIdentity&) const = default;
};

// The process's identity; nullopt when it does not exist (or has ended and not been reaped).
std::optional<ProcessIdentity> process_identity(std::uint64_t pid);

// This process's parent, its parent, and so on, nearest first; the chain stops before the
// system's first process and at a parent that cannot be read.
std::vector<ProcessIdentity> ancestor_processes();

// True while the process of that identity still runs.
bool process_is_running(const ProcessIdentity& process);

}  // namespace lumo::platform
