/*
 * Builds the progress panel from the stored chats of the recent projects. progress_panel_rows
 * walks a project's chats once and puts each in an active list, a quiet list or neither, and
 * progress_row_for_chat then reads the tasks and the workspace of the chats that were placed.
 * Ordering and the cut to the configured number of rows come last, because they compare finished
 * rows. Nothing is kept between calls: settings, time and chats are read anew for each panel.
 */
#include "chains/ProgressPanel.h"

#include "base/JsonTree.h"
#include "base/Text.h"
#include "chains/TasksBoard.h"
#include "platform/DataFolder.h"
#include "platform/Settings.h"
#include "platform/SortOrders.h"
#include "records/Session.h"
#include "store/ChatStore.h"
#include "store/ChatTasks.h"
#include "store/ProjectFolders.h"
#include "store/Transcript.h"
#include "store/WorkspaceStore.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <string_view>

namespace lumo::chains {

namespace {

constexpr std::uint64_t kActiveMs = 1'800'000;   // 30 minutes
constexpr std::uint64_t kRecentMs = 10'800'000;  // 3 hours
constexpr std::size_t kPanelBlockedTail = 8;

// A time later than `now` counts as age 0. The numbers are unsigned, so without the test a chat
// stamped 5 ms ahead would wrap to an enormous age and drop out of the panel.
std::uint64_t panel_age(std::uint64_t now, std::uint64_t at) { return now > at ? now - at : 0; }

int panel_urgency(const records::ProgressRow& row) {
  // Needing the user outranks the status: a failed chat that needs the user sorts as 0, not as 2.
  if (row.needs) return 0;
  if (row.status == "running") return 1;
  if (row.status == "error") return 2;
  return 3;
}

struct Placed {
  // Points into the session list of the project being walked, so it holds only while that list
  // lives.
  const records::Session* chat;
  bool needs;
};

}  // namespace

records::ProgressRow progress_row_for_chat(const platform::DataFolder& data, std::string_view folder,
                                           const records::Session& chat, bool needs) {
  records::ProgressRow row;
  // A task list that cannot be read counts as an empty one: the row shows 0 of 0 and falls back to
  // its title below.
  const auto text = store::read_chat_tasks(data, folder, chat.id, {});
  const std::vector<records::BoardTask> tasks = text ? parse_board_tasks(*text) : std::vector<records::BoardTask>{};
  const std::string_view title = base::trim(chat.title);
  row.sid = chat.id;
  row.title = title.empty() ? std::string("New session") : std::string(title);
  row.workspace = "root";
  if (chat.workspace_id)
    if (auto workspace = store::load_workspace(data, folder, *chat.workspace_id)) row.workspace = workspace->name;
  row.harness = chat.harness;
  row.status = chat.status;
  row.needs = needs;
  row.updated = chat.updated;
  row.about = chat.about.value_or("");
  for (const records::BoardTask& task : tasks) {
    if (task.status == "done") ++row.done;
    row.tasks.push_back({task.title, task.status});
  }
  row.total = static_cast<std::uint32_t>(tasks.size());
  // For the tasks A done, B ongoing, C done the row is at B. With B pending instead, the search
  // from the back finds C, the last one done in list order, whatever its time.
  auto ongoing = std::ranges::find_if(tasks, [](const records::BoardTask& t) { return t.status == "ongoing"; });
  auto last_done = std::ranges::find_if(tasks.rbegin(), tasks.rend(),
                                        [](const records::BoardTask& t) { return t.status == "done"; });
  if (ongoing != tasks.end())
    row.current = ongoing->title;
  else if (last_done != tasks.rend())
    row.current = last_done->title;
  else
    row.current = std::string(base::trim(row.title));
  return row;
}

std::vector<records::ProgressGroup> progress_panel_rows(const platform::DataFolder& data,
                                                        const std::optional<std::string>& focus) {
  const std::uint64_t now = data.clock().now_unix_ms();
  const platform::Settings settings = platform::read_settings(data);
  const std::size_t shown = settings.progress_per_project;
  std::vector<records::ProgressGroup> groups;
  for (const store::RecentProject& project : store::recent_projects(settings)) {
    const std::vector<records::Session> chats = store::list_sessions(data, project.folder);
    std::vector<Placed> rows, idle;
    for (const records::Session& chat : chats) {
      const std::uint64_t age = panel_age(now, chat.updated);
      const bool recent = age <= kRecentMs || chat.status == "running";
      bool needs = focus && chat.id == *focus;
      // The transcript is read only where it can matter: not for the focused chat, which needs the
      // user anyway, and not for one that neither runs nor was updated within three hours.
      if (!needs && recent)
        needs = events_show_blocked(store::read_transcript_tail(data, project.folder, chat.id, kPanelBlockedTail));
      // A visible chat that does not run goes by age: updated 20 minutes ago it is active, 2 hours
      // ago quiet, 4 hours ago left out.
      if (needs)
        rows.push_back({&chat, true});
      else if (chat.hidden) {
        // A hidden chat that does not need the user shows only while it runs, and is not listed
        // among the quiet ones afterwards.
        if (chat.status == "running") rows.push_back({&chat, false});
      } else if (chat.status == "running" || age <= kActiveMs)
        rows.push_back({&chat, false});
      else if (age <= kRecentMs)
        idle.push_back({&chat, false});
    }
    records::ProgressGroup group;
    // As the board names it.
    group.project = project.name.value_or("");
    group.folder = project.folder;
    for (const Placed& placed : rows)
      group.rows.push_back(progress_row_for_chat(data, project.folder, *placed.chat, placed.needs));
    for (const Placed& placed : idle)
      group.idle.push_back(progress_row_for_chat(data, project.folder, *placed.chat, placed.needs));
    // Must come before the cut below, so that the rows pushed out are the least urgent and, among
    // equals, the oldest.
    std::ranges::stable_sort(group.rows, [](const records::ProgressRow& a, const records::ProgressRow& b) {
      if (panel_urgency(a) != panel_urgency(b)) return panel_urgency(a) < panel_urgency(b);
      return a.updated > b.updated;
    });
    // Sorted before the surplus active rows go in front; a sort afterwards would mix the two.
    platform::sort_quiet_chats(group.idle, [](const records::ProgressRow& row) { return row.updated; });
    // With 7 active rows and a setting of 5, rows 6 and 7 move to the front of the idle list and
    // the active list is cut to 5. A setting of 0 moves them all.
    if (group.rows.size() > shown) {
      // The rest of the active chats lead the idle list, in their order.
      group.idle.insert(group.idle.begin(), std::make_move_iterator(group.rows.begin() + static_cast<std::ptrdiff_t>(shown)),
                        std::make_move_iterator(group.rows.end()));
      group.rows.resize(shown);
    }
    if (group.rows.empty() && group.idle.empty()) continue;
    groups.push_back(std::move(group));
  }
  records::sort_progress_groups(groups);
  return groups;
}

}  // namespace lumo::chains
