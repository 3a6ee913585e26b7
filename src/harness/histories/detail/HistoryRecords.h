// The pieces the history format readers share: safe member access on records and the readers of
// the Antigravity and Gemini CLI records.
#pragma once

#include "harness/histories/HistoryFormats.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::harness {
class HistoryEntries;
class HistoryLineReader;
}

namespace lumo::harness::detail {

// The record's ISO-8601 time member in Unix ms; 0 when missing or unreadable.
std::uint64_t record_time(const nlohmann::ordered_json& record, std::string_view name);
// Adds a tool entry whose kind and title come from history_tool_summary.
void push_tool_call(HistoryEntries& entries, std::string id, std::string_view name,
                    const nlohmann::ordered_json& arguments, std::string_view folder, std::uint64_t ts);
// "todos", else "plan", of a to-do tool's arguments as items, when it is an array.
std::optional<std::vector<TodoItem>> todo_list_of(const nlohmann::ordered_json& arguments);

// What an Antigravity transcript carries from step to step.
struct AntigravityState {
  std::string folder;                // the working folder of the latest call that named one
  std::deque<std::string> waiting;  // ids of the calls whose result has not come yet
};
void read_antigravity_step(const nlohmann::ordered_json& step, AntigravityState& state, HistoryEntries& entries);

// Gemini CLI's chat file from the reader's position on: the messages its records leave standing.
void read_gemini_chat(HistoryLineReader& reader, HistoryEntries& entries);

}  // namespace lumo::harness::detail
