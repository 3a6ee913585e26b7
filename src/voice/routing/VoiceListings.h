// The listings the one voice for all chats answers with: the state, tasks and last headline of the
// chats the user's words name (the read_tasks tool), the requests still in flight, one digest line
// per chat a request could go to (list_targets) and the projects offered for a new chat.
#pragma once

#include "platform/Forward.h"
#include "store/ChatTasks.h"
#include "voice/live/ChatSummaries.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::voice::routing {

// What a chat without a task list answers for its tasks.
inline constexpr std::string_view kNoTasks = "No tasks recorded yet.";

// The candidates with their names, the names of the talk chat's and the active chat's candidates
// (when they are among them) and the names of those with a running turn, all in candidate order.
struct CandidateOverview {
  std::vector<live::RouterChat> candidates;
  std::vector<std::string> names;
  std::optional<std::string> talk_name;
  std::optional<std::string> active_name;
  std::vector<std::string> working_names;
};

// The overview of `candidates` (router_candidate_chats for the same two chats) for the talk chat's
// and the active chat's ids, `running` telling whether a chat (by id) has a running turn. The
// read_tasks listing reads it.
CandidateOverview candidate_overview(std::vector<live::RouterChat> candidates,
                                     const std::optional<std::string>& talk_chat,
                                     const std::optional<std::string>& active_chat,
                                     const std::function<bool(std::string_view sid)>& running);

// The chats the overview of tasks reads.
class TaskSummaryChats {
 public:
  virtual ~TaskSummaryChats() = default;
  // The candidate chats as the voice names them (candidate_overview).
  virtual CandidateOverview overview() = 0;
  // Recomputes which chats of these projects wait on the user; gives their ids.
  virtual std::vector<std::string> refresh_attention(const std::vector<std::string>& folders) = 0;
};

struct TaskSummaryParts {
  const platform::DataFolder& data;
  TaskSummaryChats& chats;
  store::TodoSource todos;
};

// {"chats": [{"chat", "state", "tasks", "last_headline"}, …]} for the chats the words name, else
// the talk chat's, else the active chat's; none when no chat can be chosen.
std::optional<nlohmann::ordered_json> read_tasks_summary(const TaskSummaryParts& parts, std::string_view words);

// [{"request": text, "status": "agent still working — NO result yet"}, …] in the texts' order.
nlohmann::ordered_json pending_entries(const std::vector<std::string>& texts);

// One digest line per candidate chat (joined by line feeds), or "No chats yet.".
std::string list_targets_text(const platform::DataFolder& data, const std::vector<live::RouterChat>& candidates,
                              std::uint64_t now_ms);

struct OfferedProject {
  std::string name;
  std::string folder;
};

// [{"name", "note"}, …]: each project's name and its note's first line cut to 280 characters.
nlohmann::ordered_json project_entries(const platform::DataFolder& data, const std::vector<OfferedProject>& projects);

}  // namespace lumo::voice::routing
