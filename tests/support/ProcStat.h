// Reading the /proc files of processes and threads that may end meanwhile: a process's state and
// parent as /proc/<pid>/stat gives them, any other of its files, and this process's threads by
// name, for tests that watch the processes and threads they start.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::testing {

struct ProcStat {
  char state = 0;  // 'R', 'S', ... 'Z' for a zombie waiting to be reaped
  pid_t parent = 0;
  double cpu_s = 0;  // user and system time so far, in seconds
};

// The whole text of a /proc file (read with read(2)), none when its process or thread is gone,
// also when it goes between the file's open and its read: the kernel then fails the read with
// ESRCH, which a stream would throw as an exception.
std::optional<std::string> read_proc_file(const std::filesystem::path& path);
// The same for /proc/<pid>/<name> ("stat", "cmdline", "environ", ...).
std::optional<std::string> read_proc_file(pid_t pid, std::string_view name);

// None when there is no such process, also when it goes between the file's open and its read.
std::optional<ProcStat> read_proc_stat(pid_t pid);

// Whether the process has ended: gone, or a zombie.
bool process_ended(pid_t pid);

// The ids of the processes there are now, in /proc's order.
std::vector<pid_t> process_ids();

// How many threads of this process carry `name` (their "comm").
std::size_t threads_named(std::string_view name);

// This process's address space (VmSize), in bytes; 0 when it can't be read.
std::size_t address_space_bytes();
// The stack a new thread gets by default, in bytes: what a thread that is never joined keeps.
std::size_t default_thread_stack_bytes();

// What each thread of a process that seems stuck is doing, for a test's failure message: a line
// per thread with its id, name, state and what it waits on in the kernel, then each thread's
// stack when gdb is installed (it is not required: without it, or when it can't attach, the
// lines alone).
std::string thread_report(pid_t pid);

}  // namespace lumo::testing
