/*
 * Turns the outcome of a compaction into text for the user, and binds a recorder, a project folder
 * and an agent kind into the callable run when one ends.
 */
#include "store/Compaction.h"

#include "base/Text.h"

namespace lumo::store {

std::optional<std::string> compact_failure_reason(const CompactOutcome& outcome) {
  if (!outcome) return outcome.error().message();
  const CompactReply& reply = *outcome;
  // Tested before the error flag, so a reply with both flags set reads as stopped.
  if (reply.stopped) return "it was stopped";
  if (reply.is_error) {
    std::string_view text = base::trim(reply.text);
    return text.empty() ? std::string("the agent gave no details") : std::string(text);
  }
  return std::nullopt;
}

CompactionCallback compaction_callback(CompactionFinished& finished, std::string folder, bool is_claude) {
  return [&finished, folder = std::move(folder), is_claude](std::string_view sid, const CompactOutcome& outcome) {
    finished.compaction_finished(folder, sid, is_claude, outcome);
  };
}

}  // namespace lumo::store
