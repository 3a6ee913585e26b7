// What every activity item an agent's output becomes must be for the chat that shows it: one
// JSON object (valid UTF-8, whatever bytes the agent sent) whose first member is its kind.
#pragma once

#include "FuzzKit.h"
#include "records/ActivityItem.h"

#include <nlohmann/json.hpp>

#include <string>
#include <variant>

namespace lumo::fuzz {

inline void check_item(const records::AcpEvent& event) {
  const std::string text = records::acp_event_text(event);
  FUZZ_CHECK(strict_accepts(text), "an item that is not JSON: " + text);
  const nlohmann::ordered_json value = nlohmann::ordered_json::parse(text);
  const std::string_view kind = std::visit([](const auto& item) { return item.kind; }, event);
  FUZZ_CHECK(value.is_object() && !value.empty() && value.begin().key() == "kind" && value["kind"] == kind,
             "an item without its kind first: " + text);
}

}  // namespace lumo::fuzz
