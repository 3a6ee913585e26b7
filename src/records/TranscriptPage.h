// What the transcript commands answer: a page of whole transcript lines around a byte position,
// or the lines appended since one; and the predicates that pick conversation entries out of a
// transcript.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace lumo::records {

// Code that builds or copies these needs <nlohmann/json.hpp> for the rows.
//
// Rows are the JSON values of whole lines, oldest first; an object row carries "o", its line's
// byte offset. Offsets are valid only with the generation ("gen") of the file they came from.
struct TranscriptPage {
  std::vector<nlohmann::ordered_json> rows;
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::uint64_t gen = 0;
  bool has_before = false;
  bool has_after = false;
  bool reset = false;
};

struct TranscriptSince {
  std::vector<nlohmann::ordered_json> rows;
  std::uint64_t offset = 0;  // where the next call continues
  std::uint64_t gen = 0;
  bool reset = false;  // the rows are a fresh tail that replaces what the window holds
  bool has_before = false;
};

std::string transcript_page_response(const TranscriptPage& page);
std::string transcript_since_response(const TranscriptSince& since);

// The page size asked for: 100 when not given, 0 counts as 1, above 1000 as 1000.
std::uint64_t transcript_page_size(std::optional<std::uint64_t> n);

// True when the entry's "ts" (0 when missing or not a non-negative integer) is below `limit` and
// its "kind" is one of the conversation kinds: the conversation before a point in time, as a
// fork or a hand-over takes it.
bool transcript_entry_kind(const nlohmann::ordered_json& entry, std::uint64_t limit);
// (kind, trimmed text) of a "user" or "agent" entry whose trimmed "text" is not empty.
std::optional<std::pair<std::string, std::string>> transcript_entry_text(const nlohmann::ordered_json& entry);
bool is_user_or_agent_entry(const nlohmann::ordered_json& entry);

}  // namespace lumo::records
