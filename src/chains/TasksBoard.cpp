/*
 * Gathers the chats of the recent projects into the task board, and chats that are not on it into
 * a short recent list. build_board_rows drops archived and long quiet chats first, then reads the
 * task list and the transcript's tail, derives a state from these and the chat's status, and
 * leaves out a chat that gets none. Rows are sorted within their project and then the projects
 * among themselves, on one scale of urgency. board_recent_rows takes the finished board, so it
 * runs after it. The rules for task files and blocked chats are shared with the progress panel.
 */
#include "chains/TasksBoard.h"

#include "base/Ids.h"
#include "base/JsonReader.h"
#include "base/JsonTree.h"
#include "base/Text.h"
#include "harness/BoardAndStartFilters.h"
#include "platform/DataFolder.h"
#include "platform/FileAccess.h"
#include "platform/Settings.h"
#include "store/ChatFolders.h"
#include "store/ChatListing.h"
#include "store/ChatStore.h"
#include "store/ChatTasks.h"
#include "store/ProjectFolders.h"
#include "store/Transcript.h"
#include "store/WorkspaceStore.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <set>
#include <utility>

namespace lumo::chains {

namespace {

using Json = nlohmann::ordered_json;

constexpr std::uint64_t kBoardWindowMs = 36'000'000;  // 10 hours
constexpr std::uint64_t kFinishedShownMs = 1'800'000;  // 30 minutes
// The number of newest entries searched; a blocking entry further back than this does not count.
constexpr std::size_t kBlockedTail = 8;
constexpr std::size_t kRecentRows = 5;

// Smaller is more urgent. "finished" and any unknown state give 4, the largest value, which
// most_urgent_board_status relies on as its start.
int state_urgency(std::string_view state) {
  if (state == "needs") return 0;
  if (state == "working") return 1;
  if (state == "error") return 2;
  if (state == "stopped") return 3;
  return 4;
}

// The test keeps the unsigned subtraction from wrapping: a time ahead of `now` is age 0 and counts
// as recent.
std::uint64_t age_of(std::uint64_t now, std::uint64_t at) { return now > at ? now - at : 0; }

std::string board_workspace_label(const platform::DataFolder& data, std::string_view folder,
                                  const records::Session& chat) {
  if (!chat.workspace_id) return "root";
  const auto workspace = store::load_workspace(data, folder, *chat.workspace_id);
  // A workspace that cannot be loaded and an implicit one both read as the project's root.
  if (!workspace || workspace->implicit) return "root";
  return workspace->name;
}

// The row's members that do not depend on the board's rules.
records::BoardRow board_row(const platform::DataFolder& data, std::string_view folder, const records::Session& chat,
                            std::vector<records::BoardTask> tasks) {
  // `state` and `last` stay unset here; the board and the recent list each fill them by their own
  // rule.
  records::BoardRow row;
  row.sid = chat.id;
  row.folder = std::string(folder);
  row.workspace = board_workspace_label(data, folder, chat);
  const std::string_view title = base::trim(chat.title);
  row.title = title.empty() ? std::string("New session") : std::string(title);
  row.harness = chat.harness;
  // Counted while `tasks` is still whole: the list is moved into the row further down, and both
  // counts have to be taken before that.
  row.done = static_cast<std::uint32_t>(
      std::ranges::count_if(tasks, [](const records::BoardTask& task) { return task.status == "done"; }));
  row.total = static_cast<std::uint32_t>(tasks.size());
  row.ended_at = chat.ended_at;
  row.tasks = std::move(tasks);
  return row;
}

// Finds the list through the chat's own folder path, which suits the few rows of the recent list.
// No folder or no readable file gives no tasks.
std::vector<records::BoardTask> chat_board_tasks(const std::optional<std::filesystem::path>& chat_folder,
                                                 base::Clock& clock) {
  const auto text = chat_folder ? store::read_chat_tasks_file(*chat_folder, clock) : std::nullopt;
  return text ? parse_board_tasks(*text) : std::vector<records::BoardTask>{};
}

// The board reads three files of every recent chat, each by its name in the project's chats
// folder, opened once for all of them: a walk of the whole path for each costs more than the
// read. Without the folder (`sessions` not open) a chat has no files.
struct BoardChatFiles {
  std::optional<platform::File> sessions;
  // Held by reference, so the clock has to outlive this object.
  base::Clock& clock;

  // The id becomes part of a path below, so one that does not have the form of a chat id is
  // treated as a chat without files.
  bool readable(std::string_view sid) const { return sessions && base::is_valid_chat_id(sid); }

  std::vector<records::BoardTask> tasks(std::string_view sid) const {
    const auto text = readable(sid) ? store::read_chat_tasks_file(*sessions, sid, clock) : std::nullopt;
    return text ? parse_board_tasks(*text) : std::vector<records::BoardTask>{};
  }

  // Whatever keeps the transcript from being opened gives an empty list, which kinds_show_blocked
  // takes as not blocked.
  std::vector<store::EntryKinds> tail_kinds(std::string_view sid) const {
    if (!readable(sid)) return {};
    auto file =
        platform::open_read_in_retry(*sessions, std::filesystem::path(sid) / store::kTranscriptFile, clock);
    if (!file) return {};
    return store::read_transcript_tail_kinds(*file, kBlockedTail);
  }
};

BoardChatFiles board_chat_files(const platform::DataFolder& data, std::string_view project_folder) {
  BoardChatFiles files{std::nullopt, data.clock()};
  // If the folder's path is unknown or it does not open, `sessions` stays empty and the project's
  // chats are still listed, only without tasks or blocked entries.
  if (const auto sessions = store::sessions_dir(data, project_folder))
    if (auto folder = platform::open_folder(*sessions)) files.sessions = std::move(*folder);
  return files;
}

// Whether one entry, the newest not yet passed over, settles if the chat is blocked: nullopt
// when it does not.
std::optional<bool> entry_shows_blocked(std::string_view kind, const std::string* report_kind) {
  // These kinds end the search because whatever blocked the chat lies before them. With
  // "login_needed" followed by "user" the newer entry answers false; with "user" followed by a
  // "blocked" report and some other kind, the last is passed over and the report answers true.
  if (kind == "user" || kind == "agent" || kind == "stopped" || kind == "question") return false;
  if (kind == "login_needed" || kind == "update_needed") return true;
  if (kind == "report" && report_kind && *report_kind == "blocked") return true;
  return std::nullopt;
}

bool kinds_show_blocked(const std::vector<store::EntryKinds>& entries) {
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    // An entry that is not an object or has no kind settles nothing, and the search goes on to the
    // one before it.
    if (!it->object || !it->kind) continue;
    if (auto shown = entry_shows_blocked(*it->kind, it->report_kind ? &*it->report_kind : nullptr))
      return *shown;
  }
  return false;
}

// One task item's members as parse_board_tasks reads them; of a name given twice the later value
// counts, and a value of another kind counts as none.
struct BoardTaskMembers {
  // The texts are views, so parse_board_tasks copies them into strings while its reader is still
  // alive.
  std::optional<std::string_view> title;
  std::optional<std::string_view> id;
  std::optional<std::string_view> status;
  std::optional<std::uint64_t> done_at;
};

// Each round of the loop has to use up exactly one value, by reading or by skipping it; otherwise
// the next name would be looked for in the wrong place.
Result<BoardTaskMembers> read_board_task_members(base::JsonReader& reader) {
  BoardTaskMembers members;
  TRY(reader.begin_object());
  while (auto name = reader.next_member()) {
    // By length first: most names are told apart without comparing a byte.
    std::optional<std::string_view>* text = nullptr;
    bool done_at = false;
    switch (name->size()) {
      case 2:
        if (*name == "id") text = &members.id;
        break;
      case 5:
        if (*name == "title") text = &members.title;
        break;
      case 6:
        if (*name == "status") text = &members.status;
        break;
      case 7:
        done_at = *name == "done_at";
        break;
      default:
        break;
    }
    // A value of the wrong kind clears what an earlier member of the same name had set: after
    // "title": "A" and then "title": 5 there is no title, and the id takes its place.
    if (text) {
      *text = reader.peek() == base::JsonToken::String ? std::optional(TRY(reader.read_text_view()))
                                                       : std::nullopt;
      if (!*text) reader.skip();
    } else if (done_at) {
      members.done_at =
          reader.peek() == base::JsonToken::Unsigned ? std::optional(TRY(reader.read_u64())) : std::nullopt;
      // Tests for a missing value and not for zero, so a time of 0 is kept and the member after it
      // is not skipped by mistake.
      if (!members.done_at) reader.skip();
    } else {
      reader.skip();
    }
  }
  return members;
}

// The board's status ("done", "ongoing" or "pending") of a task's own status text, whatever its
// case. (No other letter lower-cases to an ASCII letter of these names, so comparing the ASCII
// letters without case is comparing the lower-cased texts.)
std::string_view board_task_status(std::optional<std::string_view> status) {
  struct Name {
    std::string_view text;
    std::string_view board;
  };
  static constexpr Name kNames[] = {{"done", "done"},          {"complete", "done"},      {"completed", "done"},
                                    {"active", "ongoing"},     {"ongoing", "ongoing"},    {"inprogress", "ongoing"},
                                    {"in_progress", "ongoing"}};
  // "COMPLETED" gives "done" and "Active" gives "ongoing". A missing status or any text not in the
  // table gives "pending".
  if (status)
    for (const Name& name : kNames)
      if (base::equals_ignoring_ascii_case(*status, name.text)) return name.board;
  return "pending";
}

// Most urgent first, then the latest. Sorted through their places, then each row moved once: a
// row holds its task list.
void sort_board_rows(std::vector<records::BoardRow>& rows) {
  // Holds urgency and place. Working at 50, needs at 10 and working at 70 become (1,0), (0,1),
  // (1,2), which sort to the places 1, 2, 0: the one that needs the user, then the later of the
  // two working.
  std::vector<std::pair<int, std::size_t>> order;
  order.reserve(rows.size());
  for (std::size_t at = 0; at < rows.size(); ++at) order.emplace_back(state_urgency(rows[at].state), at);
  std::ranges::stable_sort(order, [&rows](const auto& a, const auto& b) {
    return a.first != b.first ? a.first < b.first : rows[a.second].last > rows[b.second].last;
  });
  std::vector<records::BoardRow> sorted;
  sorted.reserve(rows.size());
  // The rows may be moved only now, because the comparison above still reads them through their
  // places.
  for (const auto& [urgency, at] : order) sorted.push_back(std::move(rows[at]));
  rows = std::move(sorted);
}

}  // namespace

// Anything but a JSON array gives no tasks. Within the array, items that are not objects or have
// no usable name are passed over, so one odd item does not cost the rest of the list.
std::vector<records::BoardTask> parse_board_tasks(std::string_view text) {
  // Read straight off the token tape, since the board reads every recent chat's list: a tree
  // of each costs more than reading its file.
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  // Taken off before parsing, since a byte order mark is not part of the JSON text.
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  auto reader = base::JsonReader::open(text);
  if (!reader || reader->peek() != base::JsonToken::BeginArray) return {};
  std::vector<records::BoardTask> tasks;
  // An upper bound, as some elements may be passed over below.
  tasks.reserve(reader->container_size());
  (void)reader->begin_array();  // at a "[", checked above
  while (reader->next_element()) {
    if (reader->peek() != base::JsonToken::BeginObject) {
      reader->skip();
      continue;
    }
    // An object of the tape reads whole: members of any kind are read or skipped.
    auto item = read_board_task_members(*reader);
    // The tasks read so far are kept if an item fails.
    if (!item) return tasks;
    // The id stands in only for an absent title. A title of nothing but blanks is still the
    // source, so such an item is dropped even if it has an id.
    const std::optional<std::string_view> source = item->title ? item->title : item->id;
    if (!source) continue;
    const std::string_view title = base::trim(*source);
    if (title.empty()) continue;
    const std::string_view status = board_task_status(item->status);
    records::BoardTask task{std::string(title), std::string(status), std::nullopt};
    // A completion time on a task that is not done is ignored.
    if (status == "done") task.done_at = item->done_at;
    tasks.push_back(std::move(task));
  }
  return tasks;
}

int most_urgent_board_status(const std::vector<records::BoardRow>& rows) {
  // The largest value of state_urgency, so a list without rows ranks last.
  int urgency = 4;
  for (const records::BoardRow& row : rows) urgency = std::min(urgency, state_urgency(row.state));
  return urgency;
}

// The same rule as kinds_show_blocked, but for whole entries as JSON, which is the form the
// progress panel reads. Both go through entry_shows_blocked so that board and panel agree on it.
bool events_show_blocked(const std::vector<Json>& entries) {
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    const std::string* kind = base::string_member(*it, "kind");
    if (!kind) continue;
    if (auto shown = entry_shows_blocked(*kind, base::string_member(*it, "report_kind"))) return *shown;
  }
  return false;
}

std::vector<records::BoardGroup> build_board_rows(const platform::DataFolder& data, store::ChatListing& chats,
                                                  const std::optional<std::string>& focus, HiddenRows hidden) {
  const std::uint64_t now = data.clock().now_unix_ms();
  const bool include_hidden = hidden == HiddenRows::Include;
  std::vector<records::BoardGroup> groups;
  for (const store::RecentProject& project : store::recent_projects(platform::read_settings(data))) {
    records::BoardGroup group{project.name.value_or(""), project.folder, {}};
    const BoardChatFiles files = board_chat_files(data, project.folder);
    for (const std::shared_ptr<const records::Session>& listed : chats.shared_chats(data, project.folder)) {
      const records::Session& chat = *listed;
      if (chat.archived) continue;
      // The last activity counts where the chat has one, else its update time. The same value
      // decides whether the chat is recent and later orders the rows.
      const std::uint64_t last = chat.last_activity.value_or(chat.updated);
      const bool recent = age_of(now, last) <= kBoardWindowMs;
      const bool focused = focus && chat.id == *focus;
      // Comes before any file of the chat is opened, so old chats cost no reads. A running or
      // focused chat stays, whatever its age.
      if (chat.status != "running" && !recent && !focused) continue;
      std::vector<records::BoardTask> tasks = files.tasks(chat.id);
      // The focused chat needs the user in any case, so its transcript is not read.
      const bool needs = focused || kinds_show_blocked(files.tail_kinds(chat.id));
      const bool shown_hidden = include_hidden || !chat.hidden;
      // An empty state means the chat is left out. Quiet for 2 hours with one of three tasks
      // pending it is "stopped"; with all tasks done, or none at all, it is "finished" for less
      // than 30 minutes after its end and then gone. Being hidden suppresses only "error" and
      // "finished", so a hidden chat still shows when it needs the user, works or has stopped.
      std::string state;
      if (needs)
        state = "needs";
      else if (chat.status == "error")
        state = recent && shown_hidden ? "error" : "";
      else if (chat.status == "running")
        state = "working";
      else if (std::ranges::any_of(tasks, [](const records::BoardTask& task) { return task.status != "done"; }))
        state = recent ? "stopped" : "";
      else
        state = chat.ended_at && age_of(now, *chat.ended_at) < kFinishedShownMs && shown_hidden ? "finished" : "";
      if (state.empty()) continue;
      // The state has to be settled by now, since it depends on the tasks that are moved into the
      // row here.
      records::BoardRow row = board_row(data, project.folder, chat, std::move(tasks));
      row.state = std::move(state);
      row.last = last;
      group.rows.push_back(std::move(row));
    }
    sort_board_rows(group.rows);
    if (!group.rows.empty()) groups.push_back(std::move(group));
  }
  // A project ranks by its most urgent row and then by its latest one, which may be different
  // rows.
  auto key = [](const records::BoardGroup& group) {
    std::uint64_t latest = 0;
    for (const records::BoardRow& row : group.rows) latest = std::max(latest, row.last);
    return std::pair{most_urgent_board_status(group.rows), latest};
  };
  // A project with a chat that needs the user since 9 hours ago comes before one whose chat is
  // working right now. Equal keys keep the order of the recent projects.
  std::ranges::stable_sort(groups, [&](const records::BoardGroup& a, const records::BoardGroup& b) {
    const auto [ua, la] = key(a);
    const auto [ub, lb] = key(b);
    return ua != ub ? ua < ub : la > lb;
  });
  return groups;
}

std::vector<records::BoardGroup> build_board_rows(const platform::DataFolder& data,
                                                  const std::optional<std::string>& focus, HiddenRows hidden) {
  // This listing lives for the one call; a caller that holds its own uses the other overload.
  store::FolderChatListing folders;
  return build_board_rows(data, folders, focus, hidden);
}

std::vector<records::BoardRecentRow> board_recent_rows(const platform::DataFolder& data, store::ChatListing& chats,
                                                       const std::vector<records::BoardGroup>& board) {
  // The ids on the board, by which its chats are kept out of the recent list.
  std::set<std::string> on_board;
  for (const records::BoardGroup& group : board)
    for (const records::BoardRow& row : group.rows) on_board.insert(row.sid);
  struct Candidate {
    std::string project;
    std::string folder;
    records::Session chat;
  };
  std::vector<Candidate> candidates;
  for (const store::RecentProject& project : store::recent_projects(platform::read_settings(data)))
    for (records::Session& chat : chats.chats(data, project.folder))
      if (harness::board_entry_kept(on_board,
                                    {chat.last_sent, chat.id, chat.archived, chat.imported && chat.hidden}))
        candidates.push_back({project.name.value_or(""), project.folder, std::move(chat)});
  // Dereferences `last_sent`, as does the loop below, so board_entry_kept must not let through a
  // chat without one.
  std::ranges::stable_sort(candidates,
                           [](const Candidate& a, const Candidate& b) { return *a.chat.last_sent > *b.chat.last_sent; });
  // Cut before the rows are built, so that task lists and workspaces are read for at most five
  // chats, however many candidates there are.
  if (candidates.size() > kRecentRows) candidates.resize(kRecentRows);
  std::vector<records::BoardRecentRow> rows;
  for (const Candidate& candidate : candidates) {
    const auto chat_folder = store::chat_folder_path(data, candidate.folder, candidate.chat.id);
    records::BoardRow row =
        board_row(data, candidate.folder, candidate.chat, chat_board_tasks(chat_folder, data.clock()));
    // Set without looking at the chat's status or transcript: a row of this list claims no more
    // than when something was last sent.
    row.state = "idle";
    row.last = *candidate.chat.last_sent;
    rows.push_back({candidate.project, std::move(row)});
  }
  return rows;
}

std::vector<records::BoardRecentRow> board_recent_rows(const platform::DataFolder& data,
                                                       const std::vector<records::BoardGroup>& board) {
  store::FolderChatListing folders;
  return board_recent_rows(data, folders, board);
}

}  // namespace lumo::chains
