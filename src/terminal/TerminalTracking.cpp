/*
 * Works out which command a terminal's shell is running, from marks gathered over time and from
 * the processes there at the moment of asking. note_input and apply_payloads move the marks
 * between prompt and running and set when the command began; terminal_running_command uses that
 * time to choose a process, and the texts in the marks when no process serves. Nothing here locks,
 * so the caller must guard the marks.
 */
#include "terminal/TerminalTracking.h"

#include "base/Text.h"
#include "platform/ProcessInfo.h"
#include "platform/ProcessTree.h"
#include "platform/ProgramSearch.h"

#include <algorithm>
#include <array>
#include <chrono>

namespace lumo::terminal {

namespace {

// The Windows count of 100-nanosecond steps from 1601 to 1970: 11,644,473,600 seconds times ten
// million.
constexpr FileTime kUnixEpochAsFileTime = 116444736000000000ULL;
constexpr FileTime kEnterWindow = 100'000'000;  // 10 seconds

constexpr std::array<std::string_view, 11> kShellProgramNames = {
    "sh.exe", "cmd.exe", "wsl.exe", "pwsh.exe", "bash.exe", "powershell.exe",
    // This system's shells.
    "bash", "sh", "dash", "zsh", "fish"};
constexpr std::array<std::string_view, 2> kConsoleHostNames = {"conhost.exe", "openconsole.exe"};

bool ends_with_exe(std::string_view name) {
  return name.size() >= 4 && base::ascii_lower(name.substr(name.size() - 4)) == ".exe";
}

void start_command(CommandMarks& marks, FileTime now) {
  marks.prompt_state = PromptState::Running;
  marks.command_started = command_start_time(marks, now);
}

void apply_prompt_mark(CommandMarks& marks, std::string_view rest, FileTime now) {
  // The letter must stand alone before the first semicolon: "E;ls" gives "E", while a longer word
  // there is ignored.
  const std::string_view letter = rest.substr(0, rest.find(';'));
  if (letter.size() != 1) return;
  switch (letter[0]) {
    case 'E': {
      std::optional<std::string> line;
      if (rest.starts_with("E;")) {
        std::string_view text = base::trim(rest.substr(2));
        if (!text.empty()) line = std::string(text);
      }
      // "E;git status" stores "git status"; a bare "E" or blank text clears the line, so an older
      // command's text can't stay.
      marks.command_line = std::move(line);
      break;
    }
    case 'C':
      // Never switched back: from the first such mark on, Enter and titles no longer start a
      // command by guess. A repeated mark while one runs keeps the first start time.
      marks.reports_command_start = true;
      if (marks.prompt_state != PromptState::Running) start_command(marks, now);
      break;
    case 'A':
      marks.prompt_state = PromptState::AtPrompt;
      marks.command_line.reset();
      break;
    default: break;
  }
}

FileTime file_time_of_process(platform::StartTime start) {
  auto wall = platform::process_start_wall_time(start);
  return wall ? file_time_of(*wall) : 0;
}

}  // namespace

// One second after the start of 1970 gives 116444736010000000. Earlier times give 0, which
// command_start_time reads as no Enter.
FileTime file_time_of(base::WallTime time) {
  const auto since_unix = std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
  if (since_unix < 0) return 0;
  return kUnixEpochAsFileTime + static_cast<FileTime>(since_unix / 100);
}

// The mark arrives after the Enter, and a process started in between would seem older than its
// command. An Enter 3 seconds back is therefore taken as the start; one 10 seconds back or more is
// not.
FileTime command_start_time(const CommandMarks& marks, FileTime now) {
  const FileTime enter = marks.last_enter;
  // Checking the order first keeps the unsigned subtraction from wrapping when the clock was set
  // back.
  if (enter != 0 && enter <= now && now - enter < kEnterWindow) return enter;
  return now;
}

// Only a carriage return counts as Enter. Its time is always noted, but it starts a command only
// at a known prompt of a shell that hasn't reported command starts.
void note_input(CommandMarks& marks, std::string_view data, FileTime now) {
  if (data.find('\r') == std::string_view::npos) return;
  marks.last_enter = now;
  if (marks.prompt_state == PromptState::AtPrompt && !marks.reports_command_start) {
    marks.prompt_state = PromptState::Running;
    marks.command_started = now;
  }
}

void apply_payloads(CommandMarks& marks, std::span<const std::string> payloads, FileTime now) {
  for (const std::string& payload : payloads) {
    const std::string_view text = payload;
    if (text.size() > 3 && text.starts_with("633;")) {
      apply_prompt_mark(marks, text.substr(4), now);
    } else if (text.starts_with("0;") || text.starts_with("2;")) {
      marks.title = std::string(text.substr(2));
      // The first title is taken as the shell's own; later ones are measured against it.
      if (!marks.first_title) marks.first_title = marks.title;
      if (marks.prompt_state == PromptState::AtPrompt && !marks.reports_command_start &&
          title_command(marks.title, marks.first_title))
        start_command(marks, now);
    }
  }
}

// With "Shell" as first title, "Shell - ping host" gives "ping host"; "Shell" alone or "Shell - "
// gives none.
std::optional<std::string> title_command(std::string_view title, const std::optional<std::string>& first_title) {
  if (!first_title) return std::nullopt;
  const std::string prefix = *first_title + " - ";
  if (title.size() <= prefix.size() || !title.starts_with(prefix)) return std::nullopt;
  std::string_view command = base::trim(title.substr(prefix.size()));
  if (command.empty()) return std::nullopt;
  return std::string(command);
}

bool is_shell_program(ShellKind kind, std::string_view name) {
  // Git Bash's further sh and bash processes don't count as commands; for other kinds a bash
  // started inside does.
  if (kind != ShellKind::GitBash) return false;
  const std::string lower = base::ascii_lower(name);
  return lower == "sh.exe" || lower == "bash.exe" || lower == "sh" || lower == "bash";
}

bool is_shell_program_name(std::string_view name) {
  const std::string lower = base::ascii_lower(name);
  return std::ranges::find(kShellProgramNames, lower) != kShellProgramNames.end();
}

// The session id stands for the console here: a process that has moved to a session of its own no
// longer counts as attached to the terminal.
std::optional<platform::Pid> console_host_of(platform::Pid pid) {
  if (pid <= 0) return std::nullopt;
  auto entry = platform::read_process_entry(pid);
  if (!entry || !entry->running() || entry->session <= 0) return std::nullopt;
  return entry->session;
}

// Turns "/usr/bin/node app.js" into "node app.js". A quoted program may hold spaces: "/opt/my
// tools/run.exe" in quotes, then -v, gives "run -v". Without a closing quote the whole rest is the
// program.
std::string command_text_name(std::string_view command_line) {
  std::string_view text = base::trim(command_line);
  std::string_view program;
  std::string_view arguments;
  if (text.starts_with('"')) {
    const std::size_t close = text.find('"', 1);
    program = close == std::string_view::npos ? text.substr(1) : text.substr(1, close - 1);
    arguments = close == std::string_view::npos ? std::string_view() : text.substr(close + 1);
  } else {
    const std::size_t space = text.find(' ');
    program = text.substr(0, space);
    arguments = space == std::string_view::npos ? std::string_view() : text.substr(space + 1);
  }
  std::string name(platform::path_file_name(program));
  if (ends_with_exe(name)) name.resize(name.size() - 4);
  arguments = base::trim(arguments);
  if (arguments.empty()) return name;
  return name + " " + std::string(arguments);
}

std::optional<std::string> terminal_running_command(const TrackedShell& shell, const CommandMarks& marks) {
  if (shell.pid <= 0) return std::nullopt;
  std::vector<platform::Pid> candidates;
  if (shell.job) {
    candidates = platform::job_process_ids(*shell.job);
  } else if (platform::read_process_entry(shell.pid)) {
    candidates = platform::descendant_pids(shell.pid);
    candidates.push_back(shell.pid);
  }
  std::optional<platform::Pid> console = console_host_of(shell.pid);
  // The remembered console serves once the shell can't be asked; with neither, every process
  // counts as attached.
  if (!console && marks.console_known) console = marks.console_host_pid;

  struct Kept {
    platform::RunningProcess process;
    bool attached;
  };
  std::vector<Kept> kept;
  for (platform::RunningProcess& process : platform::running_processes(candidates)) {
    const std::string lower = base::ascii_lower(process.name);
    if (process.pid == shell.pid || std::ranges::find(kConsoleHostNames, lower) != kConsoleHostNames.end() ||
        is_shell_program(shell.kind, process.name))
      continue;
    const bool attached = !console || console_host_of(process.pid) == console;
    kept.push_back({std::move(process), attached});
  }
  auto first = [](auto&& range, auto&& pred) -> const Kept* {
    for (const Kept& k : range)
      if (pred(k)) return &k;
    return nullptr;
  };

  const Kept* chosen = nullptr;
  bool fall_back = false;
  switch (marks.prompt_state) {
    case PromptState::NoMarks:
      chosen = first(kept, [](const Kept& k) { return k.attached; });
      if (!chosen) return std::nullopt;
      break;
    // At a prompt, other attached processes are taken as left in the background; only a shell
    // started inside this one counts.
    case PromptState::AtPrompt:
      chosen = first(kept, [](const Kept& k) { return k.attached && is_shell_program_name(k.process.name); });
      if (!chosen) return std::nullopt;
      break;
    case PromptState::Running: {
      std::vector<Kept> recent;
      // Processes as old as the command or younger come first: for a command begun at 100, an
      // editor started at 101 wins over a server from 40. If the recent ones are all detached, the
      // answer is none; if there are none, an older attached one is taken.
      for (const Kept& k : kept)
        if (file_time_of_process(k.process.started) >= marks.command_started) recent.push_back(k);
      if (!recent.empty()) {
        const Kept* found = first(recent, [](const Kept& k) { return k.attached; });
        if (!found) return std::nullopt;
        // Look it up again in `kept`, which outlives this block.
        chosen = first(kept, [&](const Kept& k) { return k.process.pid == found->process.pid; });
      } else {
        chosen = first(kept, [](const Kept& k) { return k.attached; });
        if (!chosen) fall_back = true;
      }
      break;
    }
  }
  if (!fall_back && chosen) {
    if (auto text = platform::process_description(chosen->process.pid)) return command_text_name(*text);
  }
  // Reached when no process fits or the chosen one can't be described, as with a command built
  // into the shell. The last text is never empty, so the terminal still counts as busy.
  if (marks.command_line) return marks.command_line;
  if (auto command = title_command(marks.title, marks.first_title)) return command;
  return std::string("a command");
}

}  // namespace lumo::terminal
