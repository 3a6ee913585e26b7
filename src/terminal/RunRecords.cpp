/*
 * Maps a chat id to its record and log in the runs folder, and reads, replaces, deletes and checks
 * the record. Every path is built by run_file_path, so an invalid id or an unavailable folder ends
 * each operation early: reads give none, while writes and removals do nothing.
 */
#include "terminal/RunRecords.h"

#include "base/Ids.h"
#include "base/LogFailure.h"
#include "platform/AtomicWrite.h"
#include "platform/DataFolder.h"
#include "platform/ChildRegistry.h"
#include "platform/FileAccess.h"

#include <string>

namespace lumo::terminal {

namespace {

constexpr std::string_view kRunsFolder = "run";

}  // namespace

std::optional<std::filesystem::path> runs_dir(const platform::DataFolder& data) {
  return data.subfolder(kRunsFolder);
}

// "<runs folder>/<sid><ending>"; the id is checked before anything is created.
static std::optional<std::filesystem::path> run_file_path(const platform::DataFolder& data, std::string_view sid,
                                                          std::string_view ending) {
  if (!base::is_valid_chat_id(sid)) return std::nullopt;
  // Reads and removals pass through here too, so even they can create the runs folder.
  auto folder = runs_dir(data);
  if (!folder) return std::nullopt;
  return *folder / (std::string(sid) + std::string(ending));
}

std::optional<std::filesystem::path> run_record_path(const platform::DataFolder& data, std::string_view sid) {
  return run_file_path(data, sid, ".json");
}

std::optional<std::filesystem::path> run_log_path(const platform::DataFolder& data, std::string_view sid) {
  return run_file_path(data, sid, ".log");
}

std::optional<records::run::Saved> read_run_record(const platform::DataFolder& data, std::string_view sid) {
  auto path = run_record_path(data, sid);
  if (!path) return std::nullopt;
  auto text = platform::read_file_retry(*path, data.clock());
  if (!text) return std::nullopt;
  auto record = records::parse_saved_json(*text);
  // A record that doesn't parse looks the same to callers as a missing one.
  if (!record) return std::nullopt;
  return std::move(*record);
}

void write_run_record(const platform::DataFolder& data, std::string_view sid, const records::run::Saved& record) {
  auto path = run_record_path(data, sid);
  if (!path) return;
  // The failure goes to the log and not to the caller, so a caller can't tell from this call
  // whether the record was saved.
  base::log_failure(data.log(), "saving a run record",
                    platform::write_file_atomic(*path, records::write_run_record_json(record),
                                                platform::WriteAccess::Private,
                                                platform::Durability::Buffered, data.clock(), data.log()));
}

void remove_run_record(const platform::DataFolder& data, std::string_view sid) {
  if (auto path = run_record_path(data, sid)) platform::remove_file_quietly(*path);
}

bool run_process_alive(const records::run::Saved& record) {
  // Tested before the system is asked about the process: a pid of 0 or below names no single
  // process, and without a start time a reused pid couldn't be told from the run's own.
  if (record.pid <= 0 || record.lstart.empty()) return false;
  // The process's start time is read now and compared with the recorded one, so the answer holds
  // only for this moment.
  return records::run_still_going(record, platform::process_start_text(record.pid));
}

}  // namespace lumo::terminal
