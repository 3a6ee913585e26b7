// The replies of `claude_turn` and `setup_status`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lumo::records {

// The outcome of one Claude Code turn run in a folder.
struct ClaudeTurnReply {
  std::optional<std::string> session_id;  // null when the turn had no session
  std::string result;
  bool is_error = false;

  bool operator==(const ClaudeTurnReply&) const = default;
};

std::string claude_turn_response(const ClaudeTurnReply& result);

// The state of a chat workspace's set-up (copying project files, the set-up script).
struct SetupStatus {
  std::string state = "none";  // "running", "ok", "failed"; "none" for the empty status
  std::vector<std::string> output;
  std::optional<std::int32_t> code;   // the script's exit code
  std::optional<std::uint64_t> secs;  // whole seconds, once it ended
  std::optional<std::string> label;   // left out when absent

  bool operator==(const SetupStatus&) const = default;
};

std::string write_setup_status_json(const SetupStatus& status);

// The reply for a chat: the set-up table's entry as it stands, or the empty status when there
// is no entry or the set-up failed and the user chose to go on without it. The table belongs
// to the workspace code; its entry comes in as plain values.
SetupStatus setup_status_of(std::optional<SetupStatus> entry, bool went_on_after_failure);

}  // namespace lumo::records
