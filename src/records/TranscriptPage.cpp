#include "records/TranscriptPage.h"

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

constexpr std::array<std::string_view, 12> kConversationKinds = {
    "user",    "tool",    "note",     "agent",     "thought",    "command",
    "cleared", "handoff", "question", "compacted", "permission", "screenshot",
};

// The member as a string, or nullptr.
const std::string* string_member(const nlohmann::ordered_json& entry, std::string_view name) {
  if (!entry.is_object()) return nullptr;
  auto it = entry.find(name);
  if (it == entry.end() || !it->is_string()) return nullptr;
  return &it->get_ref<const std::string&>();
}

std::uint64_t entry_ts(const nlohmann::ordered_json& entry) {
  if (!entry.is_object()) return 0;
  auto it = entry.find("ts");
  if (it == entry.end()) return 0;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  // A value built in memory may hold a non-negative integer as a signed one.
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(it->get<std::int64_t>());
  return 0;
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

bool transcript_entry_kind(const nlohmann::ordered_json& entry, std::uint64_t limit) {
  const std::string* kind = string_member(entry, "kind");
  if (!kind || entry_ts(entry) >= limit) return false;
  return std::ranges::find(kConversationKinds, *kind) != kConversationKinds.end();
}

std::optional<std::pair<std::string, std::string>> transcript_entry_text(
    const nlohmann::ordered_json& entry) {
  const std::string* kind = string_member(entry, "kind");
  if (!kind || (*kind != "user" && *kind != "agent")) return std::nullopt;
  const std::string* text = string_member(entry, "text");
  std::string_view trimmed = text ? base::trim(*text) : std::string_view();
  if (trimmed.empty()) return std::nullopt;
  return std::make_pair(*kind, std::string(trimmed));
}

bool is_user_or_agent_entry(const nlohmann::ordered_json& entry) {
  return transcript_entry_text(entry).has_value();
}

}  // namespace lumo::records
