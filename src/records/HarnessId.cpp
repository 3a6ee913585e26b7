/*
 * Maps agents to their text ids and back, and plugs that mapping into the record reader and
 * writer. harness_id_text is the one table; the lookups and the writer go through it.
 */
#include "records/HarnessId.h"

#include "base/JsonReader.h"
#include "base/JsonWriter.h"

#include <fmt/format.h>

namespace lumo::records {

std::string_view harness_id_text(HarnessId id) {
  switch (id) {
    case HarnessId::Claude:
      return "claude";
    case HarnessId::Codex:
      return "codex";
    case HarnessId::Gemini:
      return "gemini";
    case HarnessId::OpenCode:
      return "opencode";
    case HarnessId::Cursor:
      return "cursor";
    case HarnessId::Pi:
      return "pi";
  }
  return "claude";
}

std::optional<HarnessId> harness_id_from_text(std::string_view text) {
  // Searching with harness_id_text keeps both directions in agreement. An agent missing from
  // kHarnessIds could be written but not read back.
  for (HarnessId id : kHarnessIds)
    if (harness_id_text(id) == text) return id;
  return std::nullopt;
}

std::optional<HarnessId> parse_harness_id(std::string_view text) {
  if (text == "antigravity") return HarnessId::Gemini;
  return harness_id_from_text(text);
}

Result<HarnessId> ValueReader<HarnessId>::read(base::JsonReader& r) {
  std::string text = TRY(r.read_text());
  // Uses the strict lookup, so "antigravity" in a record is refused although parse_harness_id
  // accepts it.
  if (auto id = harness_id_from_text(text)) return *id;
  std::string what = fmt::format("unknown agent \"{}\"", text);
  if (!r.current_key().empty()) what = fmt::format("\"{}\": {}", r.current_key(), what);
  return r.error_at_previous(what);
}

void ValueWriter<HarnessId>::write(base::JsonWriter& w, HarnessId id) {
  w.string(harness_id_text(id));
}

}  // namespace lumo::records
