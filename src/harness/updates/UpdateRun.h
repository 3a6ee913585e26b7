// One agent-update command run in the background: started in a job of its own with empty input,
// ended with everything it started at its time limit (or when it exits), its output and errors
// captured as bounded tails, and the agent's update log written with secret-looking lines hidden.
#pragma once

#include "base/Clock.h"
#include "base/Log.h"
#include "platform/ProcessCommand.h"
#include "records/HarnessId.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace lumo::harness {

// The longest an update command may run.
inline constexpr std::chrono::seconds kUpdateTimeLimit{300};
// How much of each stream is kept: the last 256 KiB.
inline constexpr std::size_t kUpdateTailBytes = 262'144;

// The opening of every PowerShell script Lumo runs for updates, terminals and run scripts: console
// input and output in UTF-8 without a byte-order mark, and each LUMO_* variable copied into a
// global PowerShell variable of the same name.
inline constexpr std::string_view kPowershellUtf8Prologue =
    "$__u = [System.Text.UTF8Encoding]::new($false); try { [Console]::InputEncoding = $__u; "
    "[Console]::OutputEncoding = $__u } catch {}; $OutputEncoding = $__u; Remove-Variable __u; "
    "Get-ChildItem env:LUMO_* -ErrorAction SilentlyContinue | ForEach-Object { Set-Variable -Name $_.Name "
    "-Value $_.Value -Scope Global }";

// The Windows PowerShell script of an update command: the prologue, the command, and the exit
// that makes the script's code 0 when the last statement succeeded, else the last program's
// non-zero code, else 1.
std::string powershell_update_script(std::string_view command_text);

// The end of a stream kept while it is read: up to twice the limit in memory, the oldest bytes
// dropped beyond that. At the end, more than the limit keeps its last `limit` bytes; a cut tail
// then starts after its first line feed (the partial line is dropped), or is empty without one.
class OutputTail {
 public:
  explicit OutputTail(std::size_t limit = kUpdateTailBytes) : m_limit(limit) {}
  void append(std::string_view bytes);
  std::string finish() &&;
  bool cut() const { return m_cut; }

 private:
  std::size_t m_limit;
  std::string m_bytes;
  bool m_cut = false;
};

// The command that really runs here: a program and its arguments, with variables set over Lumo's
// own environment.
struct UpdateArgv {
  std::string program;
  std::vector<std::string> args;
  platform::EnvPairs env;
  bool operator==(const UpdateArgv&) const = default;
};

struct UpdateRunResult {
  // Set when the command never ran: the system's reason.
  std::optional<std::string> start_error;
  std::string output;  // UTF-8 (broken bytes replaced), trimmed
  std::string errors;
  bool exited = false;  // ended by itself before the limit
  std::int32_t exit_code = 0;

  bool started() const { return !start_error; }
  bool timed_out() const { return !start_error && !exited; }
};

// The one-line error kept in the update state file: none for a start failure or when the update
// reached its version (`ok`), "timed out" for a run stopped at its limit, else the failed line.
std::optional<std::string> update_error_summary(const UpdateRunResult& result, bool ok);

// How the run ended, as the log says it.
std::string update_end_text(const UpdateRunResult& result);

// The log's head, written when the update starts; `command_text` is hidden line by line here.
std::string update_log_head(records::HarnessId agent, std::string_view from, std::string_view to,
                            std::uint64_t started_unix_ms, std::string_view command_text);
// The whole log once the run ended: secret-looking lines hidden, the errors cut to their last
// 128 KiB and the output to what is left of 256 KiB, each cut moved to a character boundary.
std::string update_log_record(records::HarnessId agent, std::string_view from, std::string_view to,
                              std::uint64_t written_unix_ms, std::uint64_t elapsed_ms,
                              std::string_view command_text, const UpdateRunResult& result);

struct UpdateRunOptions {
  std::chrono::nanoseconds time_limit = kUpdateTimeLimit;
  // How long the output of each stream is awaited after the run.
  std::chrono::nanoseconds collect_wait = std::chrono::seconds(5);
};

// Runs `argv` (empty input, output and errors piped) in a job that ends with Lumo, polling every
// 50 ms until it exits or the limit passes; then ends the whole job, collects both tails and, with
// a log path, writes the agent's update log (`command_text` is what the log says ran). Blocks
// the calling thread; the children's thread must run.
UpdateRunResult run_update_command(records::HarnessId agent, std::string_view from, std::string_view to,
                                   const UpdateArgv& argv, std::string_view command_text,
                                   const std::optional<std::filesystem::path>& log_path, base::Clock& clock,
                                   base::Logger& log, const UpdateRunOptions& options = {});

}  // namespace lumo::harness
