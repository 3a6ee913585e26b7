/*
 * Maps each agent to its files under the home folder's ".lumo/cache" and keeps what became of its
 * updates there. `write_update_marker` leaves a marker for the time an update runs, and
 * `record_agent_update` puts the outcome into the state file that `read_agent_update_state` gives
 * back. `recover_cut_off_updates` joins the two: a marker that still exists is turned into a
 * failed record and then removed. Without a home folder the paths are none, and nothing is read or
 * written.
 */
#include "harness/updates/AgentUpdateState.h"

#include "base/JsonTree.h"
#include "platform/AtomicWrite.h"
#include "platform/FileAccess.h"
#include "platform/FileAppend.h"
#include "platform/JsonFile.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <system_error>

namespace lumo::harness {

namespace {

using nlohmann::ordered_json;

// An absent text becomes JSON null, so its key is still written and a reader finds the same
// members in each record.
ordered_json text_or_null(const std::optional<std::string>& text) {
  return text ? ordered_json(*text) : ordered_json(nullptr);
}

// `create_directories` returns false for a folder that already exists, so success is read from the
// error code and not from the return value.
bool make_cache_folder(const std::filesystem::path& file) {
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  return !ec;
}

}  // namespace

// An ordered object keeps its members as they were inserted, so the order of these assignments is
// the order in the file.
ordered_json AgentUpdateRecord::to_json() const {
  ordered_json value = ordered_json::object();
  value["from"] = text_or_null(from);
  value["to"] = text_or_null(to);
  value["now"] = text_or_null(now);
  value["at"] = at;
  value["ok"] = ok;
  value["how"] = text_or_null(how);
  value["error"] = text_or_null(error);
  if (interrupted) value["interrupted"] = true;
  value["log"] = true;
  return value;
}

// A home of "/home/u" gives "/home/u/.lumo/cache/agent-updates.json". The path is only put
// together here; the folder may not exist yet.
std::optional<std::filesystem::path> AgentUpdateFiles::state_path() const {
  if (!m_home) return std::nullopt;
  return std::filesystem::path(fmt::format("{}/{}/cache/agent-updates.json", m_home->string(), ".lumo"));
}

// The agent's id is part of the name, so updates of two agents have separate markers and one can
// end without touching the other's.
std::optional<std::filesystem::path> AgentUpdateFiles::marker_path(records::HarnessId agent) const {
  if (!m_home) return std::nullopt;
  return std::filesystem::path(
      fmt::format("{}/{}/cache/agent-update-{}.running", m_home->string(), ".lumo", records::harness_id_text(agent)));
}

std::optional<std::filesystem::path> AgentUpdateFiles::log_path(records::HarnessId agent) const {
  if (!m_home) return std::nullopt;
  return std::filesystem::path(
      fmt::format("{}/{}/cache/agent-update-{}.log", m_home->string(), ".lumo", records::harness_id_text(agent)));
}

ordered_json read_agent_update_state(const AgentUpdateFiles& files, base::Clock& clock, base::Logger& log) {
  auto path = files.state_path();
  if (!path) return ordered_json::object();
  auto read = platform::read_json_file(*path, platform::JsonShape::Object, clock, log);
  // Two levels are tested: the read itself may have failed, or it may have succeeded without
  // giving a value. Both count as an empty state.
  if (!read || !*read) return ordered_json::object();
  return std::move(**read);
}

void record_agent_update(const AgentUpdateFiles& files, records::HarnessId agent, const AgentUpdateRecord& record,
                         base::Clock& clock, base::Logger& log) {
  auto path = files.state_path();
  if (!path || !make_cache_folder(*path)) return;
  // Assigning to a key that exists replaces the agent's whole earlier record in its place; a new
  // key is added at the end. Nothing of the earlier attempt is merged in.
  auto change = [&](ordered_json& state) -> Result<void> {
    state[std::string(records::harness_id_text(agent))] = record.to_json();
    return {};
  };
  // A state file that can't be written only costs the front end its note.
  (void)platform::update_json_file(*path, platform::JsonShape::Object, change, clock, log);
}

std::optional<std::filesystem::path> write_update_marker(const AgentUpdateFiles& files, records::HarnessId agent,
                                                         const std::string& from, const std::string& to,
                                                         const std::string& how, std::uint64_t at,
                                                         base::Clock& clock, base::Logger& log) {
  auto path = files.marker_path(agent);
  if (!path || !make_cache_folder(*path)) return std::nullopt;
  ordered_json marker = ordered_json::object();
  marker["from"] = from;
  marker["to"] = to;
  marker["how"] = how;
  marker["at"] = at;
  // After a sudden exit this file is the only sign that an update was running, so the caller gets
  // a path only when the write succeeded.
  if (!platform::write_file_atomic(*path, base::compact_json(marker), platform::WriteAccess::Private,
                                   platform::Durability::Synced, clock, log))
    return std::nullopt;
  return path;
}

std::vector<records::HarnessId> recover_cut_off_updates(const AgentUpdateFiles& files, base::Clock& clock,
                                                        base::Logger& log) {
  std::vector<records::HarnessId> found;
  for (records::HarnessId agent : kAutoUpdatedAgents) {
    auto marker_path = files.marker_path(agent);
    std::error_code ec;
    // With the error code `exists` doesn't throw; a path that can't be examined counts as having
    // no marker, and the loop goes on with the next agent.
    if (!marker_path || !std::filesystem::exists(*marker_path, ec)) continue;

    // Starts as an empty object so that a marker that can't be read or parsed still leads to a
    // failed record, with from, to and how as null. That the marker exists is enough.
    ordered_json marker = ordered_json::object();
    if (auto bytes = platform::read_bytes_retry(*marker_path, clock)) {
      if (auto parsed = base::parse_json(*bytes)) marker = std::move(*parsed);
    }
    log.line(fmt::format("[lumo] {}: an automatic update was running when Lumo ended ({}) \u2014 kept as failed",
                         records::harness_id_text(agent), base::compact_json(marker)));

    // Taken once, so the log line and the record carry the same time.
    std::uint64_t now = clock.now_unix_ms();
    // The line is only added to a log that is already there; recovery doesn't start a new one.
    if (auto log_path = files.log_path(agent); log_path && std::filesystem::exists(*log_path, ec)) {
      std::string line =
          fmt::format("Lumo: cut off: {} (found when Lumo started again, at {} unix ms)\r\n", kCutOffError, now);
      (void)platform::append_to_file(*log_path, line);  // the update's state holds the same fact
    }

    AgentUpdateRecord record;
    // Valid JSON need not be an object: a marker holding `[]` or `7` skips the lookups and leaves
    // the three texts none.
    if (marker.is_object()) {
      record.from = base::string_or_none(marker, "from");
      record.to = base::string_or_none(marker, "to");
      record.how = base::string_or_none(marker, "how");
    }
    record.at = now;
    record.ok = false;
    record.error = std::string(kCutOffError);
    record.interrupted = true;
    // Recorded before the marker is removed. If Lumo ends between the two steps, the next start
    // finds the marker again and writes the agent's record anew; the other order could lose the
    // update without a trace.
    record_agent_update(files, agent, record, clock, log);
    std::filesystem::remove(*marker_path, ec);
    found.push_back(agent);
  }
  return found;
}

}  // namespace lumo::harness
