/*
 * Turns transcript pages into reply JSON and decides which transcript entries count as
 * conversation. The two response functions hand their struct to to_json_text, which finds the key
 * names and members through the RecordKeys specialisations. The predicates work on one parsed
 * entry at a time and keep no state, so they can be called in any order.
 */
#include "records/TranscriptPage.h"

#include "base/JsonTree.h"
#include "base/Text.h"
#include "records/RecordWriter.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <string_view>

namespace lumo::records {

template <>
struct RecordKeys<TranscriptPage> {
  static constexpr auto fields =
      std::make_tuple(key("rows", &TranscriptPage::rows), key("start", &TranscriptPage::start),
                      key("end", &TranscriptPage::end), key("gen", &TranscriptPage::gen),
                      key("has_before", &TranscriptPage::has_before),
                      key("has_after", &TranscriptPage::has_after), key("reset", &TranscriptPage::reset));
};

template <>
struct RecordKeys<TranscriptSince> {
  static constexpr auto fields =
      std::make_tuple(key("rows", &TranscriptSince::rows), key("offset", &TranscriptSince::offset),
                      key("gen", &TranscriptSince::gen), key("reset", &TranscriptSince::reset),
                      key("has_before", &TranscriptSince::has_before));
};

namespace {

// Matched byte for byte, so "User" is not a conversation kind. An entry whose kind is not listed
// here is dropped by transcript_entry_kind.
constexpr std::array<std::string_view, 12> kConversationKinds = {
    "user",    "tool",    "note",     "agent",     "thought",    "command",
    "cleared", "handoff", "question", "compacted", "permission", "screenshot",
};

std::uint64_t entry_ts(const nlohmann::ordered_json& entry) {
  return base::unsigned_member(entry, "ts").value_or(0);
}

}  // namespace

std::string transcript_page_response(const TranscriptPage& page) {
  return to_json_text(page);
}

std::string transcript_since_response(const TranscriptSince& since) {
  return to_json_text(since);
}

std::uint64_t transcript_page_size(std::optional<std::uint64_t> n) {
  return std::clamp<std::uint64_t>(n.value_or(100), 1, 1000);
}

// The time test is strict: with limit 5000 an entry at 4999 passes and one at 5000 does not. An
// entry without a usable "ts" counts as 0 and passes for every limit but 0, which lets nothing
// through.
bool transcript_entry_kind(const nlohmann::ordered_json& entry, std::uint64_t limit) {
  const std::string* kind = base::string_member(entry, "kind");
  if (!kind || entry_ts(entry) >= limit) return false;
  return std::ranges::find(kConversationKinds, *kind) != kConversationKinds.end();
}

std::optional<std::pair<std::string, std::string>> transcript_entry_text(
    const nlohmann::ordered_json& entry) {
  const std::string* kind = base::string_member(entry, "kind");
  if (!kind || (*kind != "user" && *kind != "agent")) return std::nullopt;
  const std::string* text = base::string_member(entry, "text");
  // A missing "text" becomes an empty view, so the one check below covers missing, empty and blank
  // text alike.
  std::string_view trimmed = text ? base::trim(*text) : std::string_view();
  if (trimmed.empty()) return std::nullopt;
  return std::make_pair(*kind, std::string(trimmed));
}

// Goes through transcript_entry_text so the two cannot disagree: a "user" entry holding only white
// space is not counted here either.
bool is_user_or_agent_entry(const nlohmann::ordered_json& entry) {
  return transcript_entry_text(entry).has_value();
}

}  // namespace lumo::records
