/*
 * Writes the progress panel's and the tasks board's groups as JSON and puts the panel's groups in
 * order of urgency. Key tables nest from group to row to task, so one call on a list of groups
 * writes the whole tree. Sorting is separate from writing: a caller that wants the panel ordered
 * sorts the groups first, since the writers keep the order they are given.
 */
#include "records/ProgressBoard.h"

#include "records/RecordWriter.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace lumo::records {

template <>
struct RecordKeys<ProgressTask> {
  static constexpr std::string_view name = "ProgressTask";
  // These tables serve writing only, so they mark no key as required; the order of the keys here
  // is the order in the output.
  static constexpr auto fields =
      std::make_tuple(key("title", &ProgressTask::title), key("status", &ProgressTask::status));
};

template <>
struct RecordKeys<ProgressRow> {
  static constexpr std::string_view name = "ProgressRow";
  static constexpr auto fields =
      std::make_tuple(key("sid", &ProgressRow::sid), key("workspace", &ProgressRow::workspace),
                      key("title", &ProgressRow::title), key("harness", &ProgressRow::harness),
                      key("status", &ProgressRow::status), key("needs", &ProgressRow::needs),
                      key("current", &ProgressRow::current), key("done", &ProgressRow::done),
                      key("total", &ProgressRow::total), key("updated", &ProgressRow::updated),
                      key("about", &ProgressRow::about), key("tasks", &ProgressRow::tasks));
};

template <>
struct RecordKeys<ProgressGroup> {
  static constexpr std::string_view name = "ProgressGroup";
  static constexpr auto fields =
      std::make_tuple(key("project", &ProgressGroup::project), key("folder", &ProgressGroup::folder),
                      key("rows", &ProgressGroup::rows), key("idle", &ProgressGroup::idle));
};

template <>
struct RecordKeys<BoardTask> {
  static constexpr std::string_view name = "BoardTask";
  static constexpr auto fields =
      std::make_tuple(key("title", &BoardTask::title), key("status", &BoardTask::status),
                      key("done_at", &BoardTask::done_at));
};

template <>
struct RecordKeys<BoardRow> {
  static constexpr std::string_view name = "BoardRow";
  // An absent "ended_at" is still written, as null, because key() sets the policy to
  // Write::Always.
  static constexpr auto fields = std::make_tuple(
      key("sid", &BoardRow::sid), key("folder", &BoardRow::folder), key("workspace", &BoardRow::workspace),
      key("title", &BoardRow::title), key("harness", &BoardRow::harness), key("state", &BoardRow::state),
      key("done", &BoardRow::done), key("total", &BoardRow::total), key("last", &BoardRow::last),
      key("ended_at", &BoardRow::ended_at), key("tasks", &BoardRow::tasks));
};

template <>
struct RecordKeys<BoardGroup> {
  static constexpr std::string_view name = "BoardGroup";
  static constexpr auto fields =
      std::make_tuple(key("project", &BoardGroup::project), key("folder", &BoardGroup::folder),
                      key("rows", &BoardGroup::rows));
};

// "project" first, then the eleven members of the row in their own order.
template <>
struct ValueWriter<BoardRecentRow> {
  // Puts the row's members directly into the object opened here. A plain key table would nest them
  // instead, as {"project": ..., "row": {...}}.
  static void write(JsonWriter& w, const BoardRecentRow& recent) {
    w.begin_object();
    w.key("project");
    w.string(recent.project);
    detail::write_members(w, recent.row);
    w.end_object();
  }
};

std::string write_progress_group_list_json(const std::vector<ProgressGroup>& groups) {
  return to_json_text(groups);
}

std::string write_board_group_list_json(const std::vector<BoardGroup>& groups) {
  return to_json_text(groups);
}

nlohmann::ordered_json tasks_float_value(const std::vector<BoardGroup>& board,
                                         const std::vector<BoardRecentRow>& recent) {
  // An ordered object keeps insertion order, so "board" is written before "recent".
  nlohmann::ordered_json value = nlohmann::ordered_json::object();
  value["board"] = to_json_value(board);
  value["recent"] = to_json_value(recent);
  return value;
}

// The `needs` flag is tested before the status, so a row that waits for the user ranks 0 even when
// its status is "error". Any status not named here, such as "finished", ranks 3.
static int row_urgency(const ProgressRow& row) {
  if (row.needs) return 0;
  if (row.status == "running") return 1;
  if (row.status == "error") return 2;
  return 3;
}

// For active rows "error" updated at 50 and "running" updated at 40, with an idle row updated at
// 90, the key is urgency 1 and newest 90.
BoardGroupKey board_group_key(const ProgressGroup& group) {
  BoardGroupKey key;
  for (const ProgressRow& row : group.rows) {
    key.urgency = std::min(key.urgency, row_urgency(row));
    key.newest = std::max(key.newest, row.updated);
  }
  // Idle rows count for recency alone. A group with nothing but idle rows keeps urgency 4 and goes
  // after every group with an active row.
  for (const ProgressRow& row : group.idle)
    key.newest = std::max(key.newest, row.updated);
  return key;
}

bool compare_board_groups(const ProgressGroup& a, const ProgressGroup& b) {
  BoardGroupKey ka = board_group_key(a);
  BoardGroupKey kb = board_group_key(b);
  // Urgency decides before time: a running group last updated at 10 goes before an error group
  // updated at 99. Equal keys give false both ways, as the sort requires of its comparison.
  if (ka.urgency != kb.urgency) return ka.urgency < kb.urgency;
  return ka.newest > kb.newest;
}

void sort_progress_groups(std::vector<ProgressGroup>& groups) {
  std::stable_sort(groups.begin(), groups.end(), compare_board_groups);
}

}  // namespace lumo::records
