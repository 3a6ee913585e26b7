#include "harness/histories/detail/OpencodeHistory.h"

#include "base/JsonTree.h"
#include "harness/histories/detail/HistoryRecords.h"
#include "harness/histories/AgentStoreAccess.h"
#include "harness/histories/HistoryEntries.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>

namespace lumo::harness::detail {

using nlohmann::ordered_json;

namespace {

void read_tool_part(const ordered_json& part, std::uint64_t ts, HistoryEntries& entries,
                    std::optional<std::vector<TodoItem>>& todos) {
  std::string name = base::string_or_empty(part, "tool");
  if (name.empty()) name = "tool";
  const ordered_json& state = base::member_or_null(part, "state");
  const ordered_json& input = base::member_or_null(state, "input");
  // Each readable list replaces the one before, so the last one in the rows wins; an unreadable
  // one leaves the earlier list in place. The call is still shown as a tool entry.
  if (name == "todowrite")
    if (auto list = todo_list_of(input)) todos = std::move(list);
  ToolSummary summary = history_tool_summary(name, input, "");
  // The title stored with the call replaces the derived one, except for "execute" calls, which
  // keep their summary title.
  if (const std::string title = base::string_or_empty(state, "title");
      !title.empty() && summary.kind != "execute")
    summary.title = title;
  const std::string id = base::string_or_empty(part, "callID");
  // The entry must be pushed before its output is set, because the output is assigned through the
  // same id.
  entries.push_tool(id, std::move(summary.kind), summary.title, ts);
  const std::string* output = base::string_member(state, "output");
  // A call without an output shows its error text instead; with neither, the output is empty.
  if (!output) output = base::string_member(state, "error");
  entries.set_tool_output(id, output ? *output : std::string(),
                          base::string_or_empty(state, "status") == "error");
}

}  // namespace

OpencodeHistory read_opencode_history(const std::filesystem::path& database, std::string_view session_id,
                                      std::uint64_t after) {
  static constexpr const char* kQuery =
      "SELECT m.time_created AS t, json_extract(m.data, '$.role') AS role, p.data AS part "
      "FROM message m JOIN part p ON p.message_id = m.id "
      "WHERE m.session_id = ?1 AND m.time_created > ?2 "
      "ORDER BY m.time_created, p.time_created, p.id";
  OpencodeHistory history;
  history.after = after;
  HistoryEntries entries;
  // SQLite integers are signed 64-bit, so the bound is capped at INT64_MAX. A larger value cast
  // directly would turn negative and let already read messages through.
  for (const ordered_json& row : open_sqlite_readonly(database, kQuery, {std::string(session_id), static_cast<std::int64_t>(std::min<std::uint64_t>(after, INT64_MAX))})) {
    const std::uint64_t ts = base::unsigned_member(row, "t").value_or(0);
    // The mark moves before any part is skipped, so a message with only synthetic or unreadable
    // parts still counts as read.
    history.after = std::max(history.after, ts);
    const std::string* text = base::string_member(row, "part");
    if (!text) continue;
    auto part = base::parse_json(*text);
    if (!part || !part->is_object() || base::bool_or(*part, "synthetic", false)) continue;
    const std::string type = base::string_or_empty(*part, "type");
    if (type == "reasoning") {
      entries.push_thought(base::string_or_empty(*part, "text"), ts);
    } else if (type == "text") {
      // Any other role, including a missing one, is taken as the agent's.
      if (base::string_or_empty(row, "role") == "user")
        entries.push_user(base::string_or_empty(*part, "text"), ts);
      else
        entries.push_agent(base::string_or_empty(*part, "text"), ts);
    } else if (type == "tool") {
      read_tool_part(*part, ts, entries, history.todos);
    }
  }
  history.entries = entries.take();
  return history;
}

std::optional<std::uint64_t> opencode_newest_message(const std::filesystem::path& database,
                                                     std::string_view session_id) {
  static constexpr const char* kQuery = "SELECT max(time_created) AS t FROM message WHERE session_id = ?1";
  const std::vector<ordered_json> rows = open_sqlite_readonly(database, kQuery, {std::string(session_id)});
  // max() without GROUP BY gives one row even when no message matches, with a null "t" that
  // becomes 0. No row at all therefore means the query failed, which callers can tell from an
  // empty session.
  if (rows.empty()) return std::nullopt;
  return base::unsigned_member(rows.front(), "t").value_or(0);
}

}  // namespace lumo::harness::detail
