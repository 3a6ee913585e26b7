// The records of the open in-app terminals: one file "<terminal id>.json" per terminal in the
// folder "terminals" of the data folder, naming the terminal's session (its shell leads one) and
// the Lumo that opened it. A terminal's programs die with Lumo only while Lumo can end them: after
// a crash, the programs a shell started in the background live on, and the next start finds them
// through these records and ends them, the way a run left behind is found through its run record.
#pragma once

#include "base/Forward.h"
#include "platform/Forward.h"
#include "records/RunRecord.h"

#include <string_view>

namespace lumo::terminal {

// Writes the terminal's record (its session is the shell's: the shell's pid is the session's id),
// readable by the user alone. A failure is logged and dropped: the terminal works without it,
// only a crash then leaves its programs running.
void write_terminal_record(const platform::DataFolder& data, std::string_view id, const records::term::Saved& record);
// Deletes the terminal's record once its programs were ended; a missing one is no error.
void remove_terminal_record(const platform::DataFolder& data, std::string_view id);
// Ends the sessions of the terminals whose Lumo is gone (it crashed or was killed) and deletes
// their records, logging each terminal whose programs it ended; records of a Lumo that still runs
// stay. A record that can't be read is deleted. A session whose id was given out again is left
// alone (platform::session_members).
void end_terminals_left_behind(const platform::DataFolder& data, base::Clock& clock, base::Logger& log);

}  // namespace lumo::terminal
