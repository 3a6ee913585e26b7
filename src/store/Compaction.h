// The end of a chat's context compaction: why it failed, if it did, and the step that records
// its end in the chat's transcript.
#pragma once

#include "base/Result.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace lumo::store {

// The agent's reply to the compaction request.
struct CompactReply {
  std::string text;
  bool is_error = false;
  bool stopped = false;  // the user stopped the turn
};

// An error when the compaction task itself failed, else the agent's reply.
using CompactOutcome = Result<CompactReply>;

// Nothing for a compaction that worked; otherwise the reason to show after "Compact failed: ":
// the task's error, "it was stopped" for a stopped turn, or the agent's trimmed error text ("the
// agent gave no details" when it is blank).
std::optional<std::string> compact_failure_reason(const CompactOutcome& outcome);

// Writes the end of a compaction into the chat's transcript (a "compacted" entry, or a "note"
// with the failure) and announces it. The voice session's code implements it.
class CompactionFinished {
 public:
  virtual ~CompactionFinished() = default;
  virtual void compaction_finished(std::string_view folder, std::string_view sid, bool is_claude,
                                   const CompactOutcome& outcome) = 0;
};

// Records nothing.
class NoCompactionFinished final : public CompactionFinished {
 public:
  void compaction_finished(std::string_view, std::string_view, bool, const CompactOutcome&) override {}
};

using CompactionCallback = std::move_only_function<void(std::string_view sid, const CompactOutcome& outcome)>;

// The callable a compaction runs when it ends: `finished` for this project folder and agent kind.
// `finished` must outlive it.
CompactionCallback compaction_callback(CompactionFinished& finished, std::string folder, bool is_claude);

}  // namespace lumo::store
