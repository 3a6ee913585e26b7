#include "terminal/TerminalRecords.h"

#include "base/Ids.h"
#include "base/LogFailure.h"
#include "base/Log.h"
#include "platform/AtomicWrite.h"
#include "platform/DataFolder.h"
#include "platform/FileAccess.h"
#include "platform/ProcessTree.h"
#include "records/RunRecord.h"

#include <fmt/format.h>

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace lumo::terminal {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTerminalsFolder = "terminals";

std::optional<fs::path> record_path(const platform::DataFolder& data, std::string_view id) {
  if (!base::is_valid_chat_id(id)) return std::nullopt;
  auto folder = data.subfolder(kTerminalsFolder);
  if (!folder) return std::nullopt;
  return *folder / (std::string(id) + ".json");
}

std::optional<records::term::Saved> read_terminal_record(const fs::path& path, base::Clock& clock) {
  auto text = platform::read_file_retry(path, clock);
  if (!text) return std::nullopt;
  auto record = records::parse_terminal_record_json(*text);
  if (!record) return std::nullopt;
  return *record;
}

bool still_runs(const platform::ProcessIdentity& process) {
  auto start = platform::process_start_time(process.pid);
  return start && *start == process.start;
}

}  // namespace

void write_terminal_record(const platform::DataFolder& data, std::string_view id, const records::term::Saved& record) {
  auto path = record_path(data, id);
  if (!path) return;
  base::log_failure(data.log(), "saving a terminal's record",
                    platform::write_file_atomic(*path, records::write_terminal_record_json(record),
                                                platform::WriteAccess::Private,
                                                platform::Durability::Buffered, data.clock(), data.log()));
}

void remove_terminal_record(const platform::DataFolder& data, std::string_view id) {
  if (auto path = record_path(data, id)) platform::remove_file_quietly(*path);
}

void end_terminals_left_behind(const platform::DataFolder& data, base::Clock& clock, base::Logger& log) {
  auto root = data.root();
  if (!root) return;
  const fs::path folder = *root / kTerminalsFolder;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const fs::path& path = it->path();
    if (path.extension() != ".json") continue;
    const std::optional<records::term::Saved> record = read_terminal_record(path, clock);
    // That Lumo still holds its terminal.
    if (record && still_runs({record->lumo, record->lumo_start})) continue;
    if (record) {
      const std::size_t ended = platform::end_session({record->session, record->session_start}, clock);
      if (ended > 0)
        log.line(fmt::format("[lumo] ended {} program{} left running by a terminal of a Lumo that is gone", ended,
                             ended == 1 ? "" : "s"));
    }
    platform::remove_file_quietly(path);
  }
}

}  // namespace lumo::terminal
