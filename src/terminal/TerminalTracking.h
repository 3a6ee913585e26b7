// Whether an in-app terminal is busy with a command, and with what: from the prompt marks and
// window titles the shell writes, the Enter key in its input, and the processes that run in the
// terminal's session.
#pragma once

#include "platform/ProcessHandle.h"
#include "terminal/ShellChoice.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::platform {
class JobObject;
}

namespace lumo::terminal {

// Wall time in 100-nanosecond units since 1 January 1601 (UTC).
using FileTime = std::uint64_t;
FileTime file_time_of(base::WallTime time);

enum class PromptState { NoMarks, AtPrompt, Running };

// What a terminal's shell said about its prompt and command, and the session it runs in.
struct CommandMarks {
  std::string title;
  std::optional<std::string> command_line;
  std::optional<std::string> first_title;
  FileTime command_started = 0;
  FileTime last_enter = 0;
  bool reports_command_start = false;
  PromptState prompt_state = PromptState::NoMarks;
  // The terminal's "console": the session its shell leads.
  bool console_known = false;
  platform::Pid console_host_pid = 0;
  bool operator==(const CommandMarks&) const = default;
};

// When a command that a mark or title starts at `now` began: the last Enter when it came less
// than 10 seconds before (and not after) now, else now.
FileTime command_start_time(const CommandMarks& marks, FileTime now);
// Input typed at `now`: a carriage return stamps the Enter time and, at a prompt of a shell that
// doesn't mark its commands, starts one.
void note_input(CommandMarks& marks, std::string_view data, FileTime now);
// The sequence payloads of one read, in order (without the console lookup).
void apply_payloads(CommandMarks& marks, std::span<const std::string> payloads, FileTime now);

// The command of a title of the form first title + " - " + command, trimmed; none otherwise.
std::optional<std::string> title_command(std::string_view title, const std::optional<std::string>& first_title);
// True only for the terminal's own Git Bash (here: bash) programs: "sh.exe", "bash.exe", "sh",
// "bash" in any ASCII case, when the kind is Git Bash.
bool is_shell_program(ShellKind kind, std::string_view name);
// One of the shell programs that keep a terminal at its prompt busy.
bool is_shell_program_name(std::string_view name);
// The "console host" of a running process: the session it belongs to. None when it has ended.
std::optional<platform::Pid> console_host_of(platform::Pid pid);
// A process's command line as the busy text: its program's file name without folder and
// without ".exe", then its arguments.
std::string command_text_name(std::string_view command_line);

// One terminal as the busy check sees it.
struct TrackedShell {
  platform::Pid pid = 0;  // 0: the shell has no process id
  ShellKind kind = ShellKind::GitBash;
  const platform::JobObject* job = nullptr;
};
// The busy text of the terminal, or none while it sits at its prompt.
std::optional<std::string> terminal_running_command(const TrackedShell& shell, const CommandMarks& marks);

}  // namespace lumo::terminal
