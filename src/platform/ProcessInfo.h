// What a process is: its program file and command line, one line describing it, the programs
// that run now, and a list of processes ordered by start.
#pragma once

#include "platform/ProcessHandle.h"

#include <optional>
#include <string>
#include <vector>

namespace lumo::platform {

// One running program of `list_running_programs`.
struct RunningProgram {
  std::string path;  // the program file
  Pid pid = 0;
  std::string command_line;  // empty when it can't be read
  bool operator==(const RunningProgram&) const = default;
};

// One entry of `running_processes`.
struct RunningProcess {
  std::string name;  // the program's file name
  Pid pid = 0;
  StartTime started = 0;
  bool operator==(const RunningProcess&) const = default;
};

// The program file the process runs; nullopt when it can't be read (ended, or not ours to see).
std::optional<std::string> process_image_path(const ProcessHandle& process);
// The command line: the arguments joined by single spaces, invalid UTF-8 replaced. nullopt when
// it can't be read or is larger than 1 MiB.
std::optional<std::string> process_command_line(const ProcessHandle& process);
// The command line when it is not blank, else the program file; nullopt for a pid that is not
// positive or a process that does not run.
std::optional<std::string> process_description(Pid pid);
// Every running process but Lumo itself whose program file can be read; nullopt when the
// process table can't be read at all.
std::optional<std::vector<RunningProgram>> list_running_programs();
// The given processes that run and can be read, the oldest first (then by pid, then by name).
std::vector<RunningProcess> running_processes(const std::vector<Pid>& pids);

}  // namespace lumo::platform
