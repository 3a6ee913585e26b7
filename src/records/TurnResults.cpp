/*
 * Writes the replies for a Claude turn and for a workspace's set-up through their key tables, and
 * picks which set-up status a chat is shown.
 */
#include "records/TurnResults.h"

#include "records/RecordWriter.h"

namespace lumo::records {

template <>
struct RecordKeys<ClaudeTurnReply> {
  static constexpr auto fields =
      std::make_tuple(key("session_id", &ClaudeTurnReply::session_id),
                      key("result", &ClaudeTurnReply::result), key("is_error", &ClaudeTurnReply::is_error));
};

template <>
struct RecordKeys<SetupStatus> {
  // Only label carries if_set, so it is the one key whose presence depends on its value.
  static constexpr auto fields = std::make_tuple(
      key("state", &SetupStatus::state), key("output", &SetupStatus::output), key("code", &SetupStatus::code),
      key("secs", &SetupStatus::secs), key("label", &SetupStatus::label).if_set());
};

std::string claude_turn_response(const ClaudeTurnReply& result) {
  return to_json_text(result);
}

std::string write_setup_status_json(const SetupStatus& status) {
  return to_json_text(status);
}

// The flag matters only for "failed": a failed entry with it set gives state "none" and no output,
// while an "ok" or "running" entry comes back unchanged.
SetupStatus setup_status_of(std::optional<SetupStatus> entry, bool went_on_after_failure) {
  if (!entry || (entry->state == "failed" && went_on_after_failure)) return SetupStatus{};
  return std::move(*entry);
}

}  // namespace lumo::records
