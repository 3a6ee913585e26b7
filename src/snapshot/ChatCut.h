// Bringing a chat's record in line with files put back to a checkpoint: an undo or redo gets its
// transcript entry (and an undo keeps the discarded work under a redo ref), a revert cuts the
// later turns out of the transcript and the checkpoints. The work is described by a cut plan, a
// JSON object that the restore keeps in its journal, so recovery can run it again after a crash;
// a second run of the same plan finds its entry (keyed by the plan's keep ref) and adds nothing.
#pragma once

#include "base/Result.h"
#include "records/JsonValue.h"
#include "snapshot/SnapshotGit.h"
#include "store/Transcript.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::platform {
class DataFolder;
}

namespace lumo::snapshot {

// Files of a chat's folder that a revert rewrites or fills.
inline constexpr std::string_view kCheckpointsFile = "checkpoints.jsonl";
using store::kTrimmedTranscriptFile;

// Carries out the plan ("kind" "undo", "redo" or "revert"; any other plan does nothing). Each part
// that can't be done is passed over and the rest goes on, but an undo's or a redo's entry that the
// transcript can't take (a full disk) is an error: that entry is the undo's record, without which
// the chat neither shows it nor can redo it, so the caller must not leave the files changed.
Result<void> cut_chat_history(const records::JsonValue& plan, const GitRunner& git,
                              const platform::DataFolder& data);

// The start of the turn that was open at `time`: walking back from the last entry at or before
// `time`, the time of the earliest request of the run of requests (with voice turns, set-up and
// bookkeeping entries among them) just before it; `time` itself when another kind comes first.
std::uint64_t turn_start_time(const std::vector<nlohmann::ordered_json>& entries, std::uint64_t time);

// The lines that parse as JSON values, in order.
std::vector<nlohmann::ordered_json> parse_line_values(const std::vector<std::string>& lines);

}  // namespace lumo::snapshot
