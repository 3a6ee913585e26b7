// The ordered, locked record of one agent turn: the reply text, reasoning, tool calls,
// permission decisions, messages the user added and spoken lines, in the order they happened.
// The event sink fills it while the agent works; at the turn's end it becomes the chat's
// transcript entries. Spoken lines from the voice's thread go through the same lock.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace lumo::base {
class JsonWriter;
}
namespace lumo::store {
struct EntryText;
}

namespace lumo::turn {

// Tool outputs and subagent texts are cut to this many characters with "…".
inline constexpr std::size_t kToolOutputLimit = 20000;

struct TextItem {
  std::string text;
};
struct ThoughtItem {
  std::string text;
  std::uint64_t started_ms = 0;
  std::uint64_t last_ms = 0;
};
// A tool call that started a subagent.
struct SubInfo {
  std::uint64_t start = 0;
  std::string type;
  std::string task;
  std::optional<std::uint64_t> end;
};
struct ToolItem {
  std::string id;
  std::string title;
  std::string tool_kind;
  std::string status;
  // Cut as it is shown (cut_tool_output): the turn keeps every call until it ends, and an agent's
  // commands may print megabytes.
  std::string output;
  std::optional<std::string> parent;
  std::optional<SubInfo> sub;
  std::uint64_t started_ms = 0;
  std::uint64_t ended_ms = 0;
  bool running = true;
};
struct PermissionItem {
  std::string title;
  std::string decision;
};
struct TaskMarkItem {};
struct UserItem {
  std::string text;
};
struct SubTextItem {
  std::string parent;
  std::string text;
};
struct SaidItem {
  std::string speaker;
  std::string text;
  std::string id;
  std::uint64_t at_ms = 0;
};
// A transcript entry made outside the agent's stream while the turn ran (an answered question
// card, a permission decision): its JSON object as written.
struct EntryItem {
  std::string kind;
  std::string object;
};
using TurnItem = std::variant<TextItem, ThoughtItem, ToolItem, PermissionItem, TaskMarkItem, UserItem,
                              SubTextItem, SaidItem, EntryItem>;

// The task list's summary when it changed during the turn.
struct TaskSummary {
  std::uint32_t done = 0;
  std::uint32_t total = 0;
  std::string current;
};

struct TurnLog {
  std::mutex mutex;
  std::vector<TurnItem> items;
  std::optional<std::string> last_denied;
  bool finished = false;
  std::string reply_text;               // the Text items joined with a blank line, set at the end
  std::set<std::string, std::less<>> hidden_tools;  // tool ids whose updates are no longer shown
  bool unsaid_reply = false;            // an "agent" entry was made that the voice did not say
  bool transcript_failed = false;       // an entry of the turn could not be written
  bool done_sent = false;               // the windows were told "turn_done" as the agent finished
};

// The members below take the log with its lock held by the caller.

// Creates or updates the tool call `id`: the start time on creation, the end time when its status
// ends it, "dropped" takes it out. Writes the call's session event to `event` and gives true, or
// gives false when the update is hidden (a call of a subagent that already ended).
bool merge_tool_update(TurnLog& log, std::optional<std::string_view> parent, std::string_view id,
                       std::string_view title, std::string_view tool_kind, std::string_view status,
                       std::string_view output, std::uint64_t now_ms, base::JsonWriter& event);
// Writes {"kind": "tool", "id", "text", "tool_kind", "status", "output", then "parent" and "sub"
// when set}.
void tool_item_event(base::JsonWriter& out, const ToolItem& tool);
// The item's transcript entry, or nothing (the reply of a turn nobody asked for, an empty reply
// or subagent text, a task mark without a summary).
std::optional<store::EntryText> turn_item_entry(const TurnItem& item, bool announce,
                                                const std::optional<TaskSummary>& summary);
// A spoken line's transcript form.
nlohmann::ordered_json said_entry(const SaidItem& said);
// Joins the reply, places the task mark, writes every item's transcript entry (turn_item_entry)
// and marks the log finished; the entries in order.
std::vector<store::EntryText> finish_turn_log(TurnLog& log, bool announce,
                                              const std::optional<TaskSummary>& summary);
// Puts the item before a trailing Text or Thought item (a reply still being written stays after
// it), else at the end.
void insert_before_trailing_reply(TurnLog& log, TurnItem item);
// A tool's output or a subagent's result as the log keeps it: cut to kToolOutputLimit
// characters with "…", all that is ever shown of it.
std::string cut_tool_output(std::string_view output);
// Whether a tool status ends the call.
bool tool_status_final(std::string_view status);

}  // namespace lumo::turn
