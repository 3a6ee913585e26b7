// The progress panel's and the tasks board's records (the replies of `progress_rows`,
// `tasks_board` and `tasks_float`), and the urgency order of the panel's project groups.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lumo::records {

struct ProgressTask {
  std::string title;
  std::string status;

  bool operator==(const ProgressTask&) const = default;
};

struct ProgressRow {
  std::string sid;
  std::string workspace;
  std::string title;
  std::string harness;
  std::string status;  // as the panel words it: "needs", "running", "error", "finished", ...
  bool needs = false;  // the chat waits for the user
  std::string current;
  std::uint32_t done = 0;
  std::uint32_t total = 0;
  std::uint64_t updated = 0;
  std::string about;
  std::vector<ProgressTask> tasks;

  bool operator==(const ProgressRow&) const = default;
};

struct ProgressGroup {
  std::string project;  // the display name
  std::string folder;
  std::vector<ProgressRow> rows;  // active now
  std::vector<ProgressRow> idle;  // active a while ago

  bool operator==(const ProgressGroup&) const = default;
};

struct BoardTask {
  std::string title;
  std::string status;
  std::optional<std::uint64_t> done_at;

  bool operator==(const BoardTask&) const = default;
};

struct BoardRow {
  std::string sid;
  std::string folder;
  std::string workspace;  // "root" for the project folder itself
  std::string title;      // "New session" for an untitled chat
  std::string harness;
  std::string state;
  std::uint32_t done = 0;
  std::uint32_t total = 0;
  std::uint64_t last = 0;
  std::optional<std::uint64_t> ended_at;
  std::vector<BoardTask> tasks;

  bool operator==(const BoardRow&) const = default;
};

struct BoardGroup {
  std::string project;
  std::string folder;
  std::vector<BoardRow> rows;

  bool operator==(const BoardGroup&) const = default;
};

// One row of the recent list of `tasks_float`: "project", then the row's members.
struct BoardRecentRow {
  std::string project;
  BoardRow row;

  bool operator==(const BoardRecentRow&) const = default;
};

// The `progress_rows` reply.
std::string write_progress_group_list_json(const std::vector<ProgressGroup>& groups);
// The `tasks_board` reply.
std::string write_board_group_list_json(const std::vector<BoardGroup>& groups);
// The `tasks_float` reply: {"board": [groups], "recent": [recent rows]}.
nlohmann::ordered_json tasks_float_value(const std::vector<BoardGroup>& board,
                                         const std::vector<BoardRecentRow>& recent);

// --- the order of the panel's groups ---

struct BoardGroupKey {
  // The lowest urgency of the active rows (0 waits for the user, 1 running, 2 error, 3 other);
  // 4 without active rows.
  int urgency = 4;
  std::uint64_t newest = 0;  // the largest "updated" of all rows, active and idle

  bool operator==(const BoardGroupKey&) const = default;
};

BoardGroupKey board_group_key(const ProgressGroup& group);
// True when `a` goes before `b`: lower urgency first, then the newer group first.
bool compare_board_groups(const ProgressGroup& a, const ProgressGroup& b);
// A stable sort by compare_board_groups: equal groups keep the order the panel built them in.
void sort_progress_groups(std::vector<ProgressGroup>& groups);

}  // namespace lumo::records
