// The run record kept while a workspace's run script runs ("run/<key>.json" in the data folder),
// so a later start can tell whether the script still runs; the record of an open in-app terminal
// ("terminals/<id>.json"), so a later start can end what a crashed Lumo's terminal left running;
// and `TermInfo`, one in-app terminal as the front end sees it.
#pragma once

#include "base/Result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::records {

// The slash-command list file has a record of the same name; each lives in its own namespace.
namespace run {

struct Saved {
  std::int32_t pid = 0;
  std::string cmd;     // the command line that was run
  std::string folder;  // the workspace folder the run belongs to
  std::string dir;     // the folder the command ran in
  // The process's creation time as the system reports it, as decimal text; tells the run's
  // process from a later one that got the same id.
  std::string lstart;
  std::string script_file;  // the temporary script file; written only when not empty

  bool operator==(const Saved&) const = default;
};

}  // namespace run

namespace term {

// An open terminal's session (its shell leads it) and the Lumo that opened it, each by its pid
// and start time, so that a pid the system has given to a later process is never taken for it.
struct Saved {
  std::int32_t session = 0;
  std::uint64_t session_start = 0;
  std::int32_t lumo = 0;
  std::uint64_t lumo_start = 0;

  bool operator==(const Saved&) const = default;
};

}  // namespace term

// Indented, one member per line.
std::string write_run_record_json(const run::Saved& record);
Result<run::Saved> parse_saved_json(std::string_view text);
// Whether the run still goes: its pid is above 0 and the process now holding that pid (none when
// there is no such process) has the recorded creation time.
bool run_still_going(const run::Saved& record, const std::optional<std::string>& lstart_of_pid_now);

// Compact: {"session", "session_start", "lumo", "lumo_start"}.
std::string write_terminal_record_json(const term::Saved& record);
// Every key is required and both pids are above 0.
Result<term::Saved> parse_terminal_record_json(std::string_view text);

struct TermInfo {
  std::string id;
  std::uint32_t n = 0;  // the number term_open received
  std::optional<std::string>
      busy;  // the command the shell runs now ("a command" when unnamed); null when idle
  bool exited = false;

  bool operator==(const TermInfo&) const = default;
};

// Compact; the reply of term_open.
std::string write_term_info_json(const TermInfo& info);
// Compact array ordered by "n", lowest first; the reply of term_list for one workspace folder.
std::string write_term_info_list_json(std::vector<TermInfo> terminals);

}  // namespace lumo::records
