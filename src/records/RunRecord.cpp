/*
 * Turns the run record, the terminal record and the terminal info into JSON text through one key
 * table per type, which the shared record reader and writer work from. The two saved records are
 * also read back; the terminal info goes out only. Parsing a run record does not say whether the
 * run is alive: the caller looks up the pid and asks run_still_going.
 */
#include "records/RunRecord.h"

#include "records/RecordReader.h"
#include "records/RecordWriter.h"

#include <algorithm>

namespace lumo::records {

template <>
struct RecordKeys<run::Saved> {
  static constexpr std::string_view name = "Saved";
  static constexpr bool array_form = true;
  static constexpr auto fields = std::make_tuple(
      required("pid", &run::Saved::pid), required("cmd", &run::Saved::cmd),
      required("folder", &run::Saved::folder), required("dir", &run::Saved::dir),
      required("lstart", &run::Saved::lstart), key("script_file", &run::Saved::script_file).if_not_empty());
};

template <>
struct RecordKeys<term::Saved> {
  static constexpr std::string_view name = "TerminalRecord";
  static constexpr auto fields = std::make_tuple(
      required("session", &term::Saved::session), required("session_start", &term::Saved::session_start),
      required("lumo", &term::Saved::lumo), required("lumo_start", &term::Saved::lumo_start));
};

template <>
struct RecordKeys<TermInfo> {
  static constexpr std::string_view name = "TermInfo";
  static constexpr auto fields =
      std::make_tuple(key("id", &TermInfo::id), key("n", &TermInfo::n), key("busy", &TermInfo::busy),
                      key("exited", &TermInfo::exited));
};

std::string write_run_record_json(const run::Saved& record) {
  return to_json_text(record, JsonStyle::Pretty);
}

Result<run::Saved> parse_saved_json(std::string_view text) {
  return read_json<run::Saved>(text);
}

// With a recorded pid of 4120 and lstart "1700", a present time of "1700" gives true, while "1800"
// or no process gives false. The times are compared as text, so the caller must supply the same
// format that was recorded.
bool run_still_going(const run::Saved& record, const std::optional<std::string>& lstart_of_pid_now) {
  return record.pid > 0 && lstart_of_pid_now && *lstart_of_pid_now == record.lstart;
}

std::string write_terminal_record_json(const term::Saved& record) {
  return to_json_text(record);
}

Result<term::Saved> parse_terminal_record_json(std::string_view text) {
  term::Saved record = TRY(read_json<term::Saved>(text));
  // The key table only asks that the keys are there, so a pid of 0, which is also the member's
  // default, has to be refused here.
  if (record.session <= 0 || record.lumo <= 0)
    return Error("a terminal's record names no process", base::ErrorKind::InvalidData);
  return record;
}

std::string write_term_info_json(const TermInfo& info) {
  return to_json_text(info);
}

std::string write_term_info_list_json(std::vector<TermInfo> terminals) {
  // The list is a by-value copy, so sorting leaves the caller's order alone. Terminals with equal
  // "n" keep the order they came in.
  std::stable_sort(terminals.begin(), terminals.end(),
                   [](const TermInfo& a, const TermInfo& b) { return a.n < b.n; });
  return to_json_text(terminals);
}

}  // namespace lumo::records
