// The files of the workspaces' run scripts: one run record "<sid>.json" per chat in the runs
// folder "run" of the data folder, so that a later start of Lumo can tell whether the chat's
// script still runs and take it over or clean up after it, and the run's output log "<sid>.log"
// beside it.
#pragma once

#include "platform/Forward.h"
#include "records/RunRecord.h"

#include <filesystem>
#include <optional>
#include <string_view>

namespace lumo::terminal {

// "<home>/.lumo/run", created when missing; nullopt without a home folder or when it can't be
// made.
std::optional<std::filesystem::path> runs_dir(const platform::DataFolder& data);
// "<runs folder>/<sid>.json"; nullopt when there is no runs folder or `sid` is not a chat id (the
// id becomes a file name).
std::optional<std::filesystem::path> run_record_path(const platform::DataFolder& data, std::string_view sid);
// "<runs folder>/<sid>.log", checked the same way.
std::optional<std::filesystem::path> run_log_path(const platform::DataFolder& data, std::string_view sid);

// The chat's run record; nullopt when it is missing, can't be read or does not parse. Reading
// waits out another process that holds the file for a moment.
std::optional<records::run::Saved> read_run_record(const platform::DataFolder& data, std::string_view sid);
// Replaces the chat's run record atomically, readable by the user alone (it holds the command
// line). A failure is dropped: the run goes on without a record. It is not flushed with its
// folder: a power loss ends the run it describes anyway.
void write_run_record(const platform::DataFolder& data, std::string_view sid, const records::run::Saved& record);
// Deletes the chat's run record; a missing one is no error, and a failure is dropped (a record
// whose process is gone is recognised as such by its next reader).
void remove_run_record(const platform::DataFolder& data, std::string_view sid);

// Whether the recorded process still runs and is still the same process: its pid is above 0 and
// the process holding that pid now started at the recorded time. A record without a start time
// is never alive, so a pid given to another process is never taken for the run.
bool run_process_alive(const records::run::Saved& record);

}  // namespace lumo::terminal
