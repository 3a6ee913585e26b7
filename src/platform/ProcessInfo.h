// What a process is: its program file and command line, one line describing it, the programs
// that run now, a list of processes ordered by start, and what this process knows of itself and
// of the processes that started it.
#pragma once

#include "platform/ProcessHandle.h"

#include <cstdint>
#include <filesystem>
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

// The full path of the running program file as the system reports it for this process (not
// argv[0]). Under a hard link it is the name the program was started by.
// A program file replaced while it runs (an update) reads as "<path> (deleted)": the path without
// that mark, which names the file that runs now.
std::string without_deleted_mark(std::string path);

std::optional<std::filesystem::path> current_program_path();
// The process that has this pid now; nullopt when none runs.
std::optional<ProcessIdentity> process_identity(Pid pid);
// This process's parent, its parent, and so on, nearest first; the chain stops before the
// system's first process and at a parent that cannot be read.
std::vector<ProcessIdentity> ancestor_processes();
// When a process of this start time started, on the wall clock; nullopt when the system's
// clocks can't be read.
std::optional<base::WallTime> process_start_wall_time(StartTime start);
// The build number of the system, where it has one that its features depend on (Windows');
// nullopt here.
std::optional<std::uint32_t> system_build_number();

// True while that very process still runs.
bool process_is_running(const ProcessIdentity& process);

}  // namespace lumo::platform
