// The six coding agents, and their text ids: the one form in which every record, file name and
// event names an agent.
#pragma once

#include "base/Result.h"
#include "records/Forward.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace lumo::base {
class JsonReader;
class JsonWriter;
}  // namespace lumo::base

namespace lumo::records {

// In this order; the `gemini` agent is the one shown as Antigravity.
enum class HarnessId : std::uint8_t { Claude, Codex, Gemini, OpenCode, Cursor, Pi };

inline constexpr std::array<HarnessId, 6> kHarnessIds = {HarnessId::Claude, HarnessId::Codex,
                                                         HarnessId::Gemini, HarnessId::OpenCode,
                                                         HarnessId::Cursor, HarnessId::Pi};

// "claude", "codex", "gemini", "opencode", "cursor", "pi".
std::string_view harness_id_text(HarnessId id);
// Exact text only (letter case counts); anything else is no agent.
std::optional<HarnessId> harness_id_from_text(std::string_view text);
// The same, also taking "antigravity", the name the `gemini` agent is shown by, for that agent:
// for texts that only name an agent, never for a record's field.
std::optional<HarnessId> parse_harness_id(std::string_view text);

template <class T>
struct ValueWriter;

// A HarnessId field is written as its text id and read only from one of the six texts.
template <>
struct ValueReader<HarnessId> {
  static Result<HarnessId> read(base::JsonReader& r);
};
template <>
struct ValueWriter<HarnessId> {
  static void write(base::JsonWriter& w, HarnessId id);
};

}  // namespace lumo::records
