#include "terminal/RunRecords.h"

#include "base/Ids.h"
#include "base/LogFailure.h"
#include "platform/AtomicWrite.h"
#include "platform/DataFolder.h"
#include "platform/FileAccess.h"

#include <string>

namespace lumo::terminal {

namespace {

constexpr std::string_view kRunsFolder = "run";

}  // namespace

std::optional<std::filesystem::path> runs_dir(const platform::DataFolder& data) {
  return data.subfolder(kRunsFolder);
}

std::optional<std::filesystem::path> run_record_path(const platform::DataFolder& data, std::string_view sid) {
  // Checked before anything is created.
  if (!base::is_valid_chat_id(sid)) return std::nullopt;
  auto folder = runs_dir(data);
  if (!folder) return std::nullopt;
  return *folder / (std::string(sid) + ".json");
}

std::optional<records::run::Saved> read_run_record(const platform::DataFolder& data, std::string_view sid) {
  auto path = run_record_path(data, sid);
  if (!path) return std::nullopt;
  auto text = platform::read_file_retry(*path, data.clock());
  if (!text) return std::nullopt;
  auto record = records::parse_saved_json(*text);
  if (!record) return std::nullopt;
  return std::move(*record);
}

void write_run_record(const platform::DataFolder& data, std::string_view sid, const records::run::Saved& record) {
  auto path = run_record_path(data, sid);
  if (!path) return;
  base::log_failure(data.log(), "saving a run record",
                    platform::write_file_atomic(*path, records::write_run_record_json(record),
                                                platform::WriteAccess::Private,
                                                platform::Durability::Buffered, data.clock(), data.log()));
}

}  // namespace lumo::terminal
