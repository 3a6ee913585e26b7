/*
 * Collects the chats a request can be routed to, from the projects listed in the settings. For
 * each project it sorts the chats newest first, deals them out to the active and the recent list
 * within fixed limits, and describes only those it keeps; at the end both lists are sorted across
 * the projects. Describing a chat joins its session record, its workspace record and an about text
 * made from its messages and tasks. One peek cache and one task source serve the whole walk. The
 * lookups at the end hand out pointers into the collected lists.
 */
#include "snapshot/RouteCandidates.h"

#include "base/JsonTree.h"
#include "base/Text.h"
#include "harness/histories/OpencodeDb.h"
#include "platform/DataFolder.h"
#include "platform/Settings.h"
#include "records/Session.h"
#include "records/Workspace.h"
#include "store/AgentIndexCache.h"
#include "store/ChatStore.h"
#include "store/ProjectFolders.h"
#include "store/ProjectNoteFile.h"
#include "store/SessionImport.h"
#include "store/WorkspaceStore.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>

namespace lumo::snapshot {

namespace {

constexpr std::size_t kActivePerProject = 8;
constexpr std::size_t kRecentInAll = 15;
constexpr std::size_t kAboutPartLength = 110;
constexpr std::size_t kProjectNoteLength = 160;

// A described chat beside the time it is sorted by; the wrapper is dropped once the lists are in
// order.
struct Listed {
  RouteCandidate candidate;
  std::uint64_t updated = 0;
};

// Stable, so chats with the same time keep the order in which the projects were walked.
void newest_first(std::vector<Listed>& chats) {
  std::ranges::stable_sort(chats, [](const Listed& a, const Listed& b) { return a.updated > b.updated; });
}

// A peeked message on one line, cut for the about text.
std::string about_part(std::string text) {
  // Each line feed becomes one space before the cut, so the limit of 110 applies to the text as it
  // is shown.
  std::ranges::replace(text, '\n', ' ');
  return base::truncate_ellipsis(text, kAboutPartLength);
}

// Trimmed, so a message of nothing but white space comes back empty and the callers need only test
// for that. The copy keeps the text independent of `peek`.
std::string peeked_text(const nlohmann::ordered_json& peek, std::string_view key) {
  return std::string(base::trim(base::string_view_or_empty(peek, key)));
}

// " [tasks <done>/<total>]" of a task list that is a JSON array with items; empty otherwise.
std::string tasks_suffix(const std::optional<std::string>& tasks) {
  if (!tasks) return {};
  // With exceptions turned off, text that isn't JSON gives a discarded value, which is no array
  // and so ends at the next test.
  const nlohmann::ordered_json list = nlohmann::ordered_json::parse(*tasks, nullptr, false);
  if (!list.is_array() || list.empty()) return {};
  std::size_t done = 0;
  // Items that are no objects or have no text status still count in the total. For example
  // [{"status":"done"},{"status":"open"},"x"] gives " [tasks 1/3]".
  for (const nlohmann::ordered_json& item : list) {
    const nlohmann::ordered_json* status = item.is_object() ? base::find_member(item, "status") : nullptr;
    if (status && status->is_string() && status->get_ref<const std::string&>() == "done") ++done;
  }
  return fmt::format(" [tasks {}/{}]", done, list.size());
}

// A workspace id whose record doesn't load is treated like no workspace at all: the chat is then
// labelled "root" and works in the project's folder.
RouteCandidate describe_with(const platform::DataFolder& data, const RouteProject& project,
                             const records::Session& chat, store::AgentIndexCache& peeks,
                             const store::TodoSource& todos) {
  std::optional<records::Workspace> workspace;
  if (chat.workspace_id) workspace = store::load_workspace(data, project.folder, *chat.workspace_id);
  RouteCandidate candidate = describe_route_candidate(project, chat, workspace ? &*workspace : nullptr);
  candidate.about = route_about_text(data, project.folder, chat, peeks, todos);
  return candidate;
}

}  // namespace

RouteCandidate describe_route_candidate(const RouteProject& project, const records::Session& chat,
                                        const records::Workspace* workspace) {
  // Everything is first filled in as for a chat in the project's root; a workspace then overrides
  // the label, the branch and the work folder one by one.
  RouteCandidate candidate;
  candidate.project_folder = project.folder;
  candidate.project = project.name;
  candidate.sid = chat.id;
  candidate.title = chat.title.empty() ? "New session" : chat.title;
  candidate.agent = chat.harness;
  candidate.status = chat.status;
  candidate.workspace = "root";
  candidate.work_folder = project.folder;
  candidate.updated = chat.updated;
  if (workspace) {
    candidate.workspace = workspace->naming ? "new chat" : workspace->name;
    // An implicit workspace leaves the branch empty, as the project's root does, though its name
    // and folder are still used.
    if (!workspace->implicit) candidate.branch = workspace->branch;
    // With an error code the folder check doesn't throw: a folder that is gone or can't be looked
    // at leaves the project's folder in place.
    std::error_code ec;
    if (!workspace->directory.empty() && std::filesystem::is_directory(workspace->directory, ec))
      candidate.work_folder = workspace->directory;
  }
  return candidate;
}

RouteCandidate describe_route_candidate(const platform::DataFolder& data, const RouteProject& project,
                                        const records::Session& chat) {
  // A lookup of its own that writes no index: the candidates are a snapshot of the moment.
  store::AgentIndexCache peeks(std::nullopt, data.clock(), data.log());
  return describe_with(data, project, chat, peeks, harness::opencode_todo_source(data));
}

std::string route_about_text(const platform::DataFolder& data, std::string_view folder,
                             const records::Session& chat, store::AgentIndexCache& peeks,
                             const store::TodoSource& todos) {
  // The chat's own text is returned whole, without a cut or a task count, and no session file is
  // peeked at for it.
  if (chat.about && !base::is_blank(*chat.about)) return *chat.about;
  const nlohmann::ordered_json peek = store::session_peek(data, peeks, folder, chat.id);
  const std::string first = peeked_text(peek, "first");
  const std::string last = peeked_text(peek, "last");
  std::string about;
  // A first message that starts with '[' is left out. The last one then stands alone without the "
  // — last: " separator: "[x] go" and "Built it" give just "Built it".
  if (!first.empty() && !first.starts_with('[')) about = about_part(first);
  if (!last.empty()) {
    if (!about.empty()) about += " \u2014 last: ";
    about += about_part(last);
  }
  return about + tasks_suffix(store::read_chat_tasks(data, folder, chat.id, todos));
}

std::string latest_project_note(const platform::DataFolder& data, std::string_view folder) {
  // Only the last version in the list is looked at. If it is blank throughout, the result is
  // empty, even when an earlier version has text.
  const std::vector<records::Version> versions = store::load_project_note(data, folder);
  if (versions.empty()) return {};
  for (std::string_view line : base::split(versions.back().text, '\n')) {
    const std::string_view trimmed = base::trim(line);
    if (!trimmed.empty()) return base::truncate_ellipsis(trimmed, kProjectNoteLength);
  }
  return {};
}

RouteCandidates route_candidates(const platform::DataFolder& data,
                                 const std::optional<std::string>& current) {
  RouteCandidates candidates;
  candidates.current = current;
  std::vector<Listed> active, recent;
  const platform::Settings settings = platform::read_settings(data);
  // Points into `settings`, which therefore has to stay alive through the whole walk. Anything but
  // an array gives a result with only the current id set.
  const nlohmann::ordered_json* listed_projects = &settings.recent_projects.get();
  if (!listed_projects->is_array()) return candidates;
  store::AgentIndexCache peeks(std::nullopt, data.clock(), data.log());
  const store::TodoSource todos = harness::opencode_todo_source(data);
  for (const nlohmann::ordered_json& item : *listed_projects) {
    auto entry = store::recent_project_entry(item);
    if (!entry) continue;
    const RouteProject project{entry->first, entry->second, latest_project_note(data, entry->second)};
    // Added before its chats are looked at, so a project without a single candidate is still
    // listed.
    candidates.projects.push_back(project);
    std::vector<records::Session> chats = store::list_sessions(data, project.folder);
    // Newest first before the limits apply, so that a project's 8 active places go to its latest
    // eligible chats.
    std::ranges::stable_sort(
        chats, [](const records::Session& a, const records::Session& b) { return a.updated > b.updated; });
    std::size_t project_active = 0;
    for (const records::Session& chat : chats) {
      // Tested before anything else, so an archived chat is passed over even when it is running or
      // is the current one.
      if (chat.archived) continue;
      // A hidden chat still counts as one to talk to while it runs or when it is the current chat.
      const bool eligible = !chat.hidden || chat.status == "running" || (current && chat.id == *current);
      // Only a chat that is kept is described (its workspace read, its messages peeked at).
      if (eligible && project_active < kActivePerProject) {
        active.push_back({describe_with(data, project, chat, peeks, todos), chat.updated});
        // Counted per project, while the recent limit is shared by all. With 10 eligible chats the
        // newest 8 become active and the other 2 go to the recent list, as hidden ones do, as long
        // as it has room.
        ++project_active;
      } else if (recent.size() < kRecentInAll) {
        recent.push_back({describe_with(data, project, chat, peeks, todos), chat.updated});
      }
    }
  }
  // The limits were applied during the walk, in the order of the settings' projects, so this sort
  // only orders what was kept.
  newest_first(active);
  newest_first(recent);
  for (Listed& listed : active)
    candidates.active.push_back(std::move(listed.candidate));
  for (Listed& listed : recent)
    candidates.recent.push_back(std::move(listed.candidate));
  return candidates;
}

// The pointers lead into `candidates`: they hold only as long as it lives and its two lists aren't
// changed.
std::vector<const RouteCandidate*> all_route_candidates(const RouteCandidates& candidates) {
  std::vector<const RouteCandidate*> all;
  for (const auto* list : {&candidates.active, &candidates.recent})
    for (const RouteCandidate& candidate : *list)
      all.push_back(&candidate);
  return all;
}

const RouteCandidate* find_route_candidate(const RouteCandidates& candidates, std::string_view sid) {
  for (const RouteCandidate* candidate : all_route_candidates(candidates))
    if (candidate->sid == sid) return candidate;
  return nullptr;
}

}  // namespace lumo::snapshot
