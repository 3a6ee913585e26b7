/*
 * Gathers the chats a spoken request may be routed to, across the recent projects in the settings.
 * Each chat that isn't archived gets a last activity time and then a group: pinned, talk, viewed
 * or recent; one that fits none is dropped. The kept chats are sorted together, described and
 * given labels, and the resulting lists share one order. Collecting can also write: a chat whose
 * record has no activity time gets one worked out from its transcript.
 */
#include "voice/routing/RouterCandidates.h"

#include "base/Clock.h"
#include "base/JsonLines.h"
#include "base/JsonTree.h"
#include "base/Text.h"
#include "platform/DataFolder.h"
#include "platform/Settings.h"
#include "platform/SortOrders.h"
#include "records/Workspace.h"
#include "snapshot/RouteCandidates.h"
#include "store/ChatStore.h"
#include "store/ProjectFolders.h"
#include "store/WorkspaceStore.h"
#include "voice/routing/TalkChat.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>

namespace lumo::voice::routing {

namespace {

constexpr std::uint64_t kRecentMs = 604'800'000;  // seven days
constexpr std::size_t kActivityTailBytes = 262'144;

struct Kept {
  // An index into the list of projects, not a pointer, because that list grows while chats are
  // collected and may move its items.
  std::size_t project = 0;
  records::Session chat;
  std::optional<records::Workspace> workspace;  // the chat's, as the project's listing read it
  std::uint64_t last_activity = 0;
  std::uint64_t pin_time = 0;
  live::RouterChat::Reason group = live::RouterChat::Reason::Recent;
};

// The group and pin time of a chat, or none when it is not kept.
std::optional<std::pair<live::RouterChat::Reason, std::uint64_t>> routable_group(
    const records::Session& chat, const std::map<std::string, std::uint64_t>& pinned_workspaces,
    const std::optional<std::string>& active_sid, const std::optional<std::string>& talk_sid,
    std::uint64_t last_activity, std::uint64_t now) {
  using Reason = live::RouterChat::Reason;
  // The first test that fits decides, so a pinned chat that is also being viewed counts as pinned.
  // A pin time alone is enough even when the flag is off, and a chat in a pinned workspace takes
  // the workspace's pin time.
  if (chat.pinned) return std::pair{Reason::Pinned, chat.pinned_at.value_or(0)};
  if (chat.pinned_at) return std::pair{Reason::Pinned, *chat.pinned_at};
  if (chat.workspace_id)
    if (auto pin = pinned_workspaces.find(*chat.workspace_id); pin != pinned_workspaces.end())
      return std::pair{Reason::Pinned, pin->second};
  if (talk_sid && chat.id == *talk_sid) return std::pair{Reason::Talk, std::uint64_t{0}};
  if (active_sid && chat.id == *active_sid) return std::pair{Reason::Viewed, std::uint64_t{0}};
  const std::uint64_t age = base::ms_since(now, last_activity);
  // Zero means no activity is known, so it never counts as recent. The limit is exclusive: an age
  // of exactly 604'800'000 ms is too old.
  if (last_activity != 0 && age < kRecentMs) return std::pair{Reason::Recent, std::uint64_t{0}};
  return std::nullopt;
}

}  // namespace

// The recorded time is used when there is one. Otherwise it is the largest "ts" among user,
// handoff and agent lines in the transcript's tail: a user line at 500, another kind at 900 and an
// agent line at 700 give 700.
std::uint64_t chat_last_activity(const platform::DataFolder& data, std::string_view folder,
                                 const records::Session& chat) {
  if (chat.last_activity) return *chat.last_activity;
  std::uint64_t latest = 0;
  for (const nlohmann::ordered_json& line :
       base::parse_json_lines(live::transcript_tail_bytes(data, folder, chat.id, kActivityTailBytes))) {
    if (!line.is_object()) continue;
    const std::string* kind = base::string_member(line, "kind");
    if (!kind || (*kind != "user" && *kind != "handoff" && *kind != "agent")) continue;
    if (auto ts = base::unsigned_member(line, "ts")) latest = std::max(latest, *ts);
  }
  // Nothing is stored for an unknown time, so the next call looks at the transcript again.
  if (latest == 0) return 0;
  // Stored so that later calls read it from the record; a record that no longer loads keeps the
  // value for this call only.
  store::update_session(data, folder, chat.id, [latest](records::Session& stored) {
    // The record may have gained a time since `chat` was read; a later one must not be set back.
    if (stored.last_activity && *stored.last_activity >= latest) return store::Save::No;
    stored.last_activity = latest;
    return store::Save::Yes;
  });
  return latest;
}

std::vector<RouteCandidate> router_candidate_chats(const platform::DataFolder& data,
                                                   const std::optional<std::string>& active_sid,
                                                   const std::optional<std::string>& talk_sid) {
  // Read once, so that all chats are measured against the same moment.
  const std::uint64_t now = data.clock().now_unix_ms();
  const platform::Settings settings = platform::read_settings(data);
  const nlohmann::ordered_json* projects = &settings.recent_projects.get();
  if (!projects->is_array()) return {};
  std::vector<snapshot::RouteProject> listed;
  std::vector<Kept> kept;
  for (const nlohmann::ordered_json& item : *projects) {
    auto entry = store::recent_project_entry(item);
    if (!entry) continue;
    listed.push_back({entry->first, entry->second});
    // Good for this round of the loop only, as the next push_back may move the items.
    const snapshot::RouteProject& project = listed.back();
    // The project's workspaces are read once: for their pins here, and for the chats' descriptions.
    const std::vector<records::Workspace> workspaces = store::list_workspaces(data, project.folder);
    std::map<std::string, std::uint64_t> pinned_workspaces;
    for (const records::Workspace& workspace : workspaces)
      if (workspace.pinned) pinned_workspaces[workspace.id] = workspace.pinned_at.value_or(0);
    for (records::Session& chat : store::list_sessions(data, project.folder)) {
      if (chat.archived) continue;
      // Needed for pinned chats too, since the time is also a sort key and part of the result.
      const std::uint64_t last_activity = chat_last_activity(data, project.folder, chat);
      auto group = routable_group(chat, pinned_workspaces, active_sid, talk_sid, last_activity, now);
      if (!group) continue;
      // Copied because the project's list ends with this round. An id that isn't in the list
      // leaves it empty, and the chat is described without a workspace.
      std::optional<records::Workspace> workspace;
      if (chat.workspace_id)
        if (auto found = std::ranges::find(workspaces, *chat.workspace_id, &records::Workspace::id);
            found != workspaces.end())
          workspace = *found;
      kept.push_back(
          {listed.size() - 1, std::move(chat), std::move(workspace), last_activity, group->second, group->first});
    }
  }
  // The numeric value of the group is the tier, so reordering the Reason enum would change the
  // order of candidates. Pin time and then last activity are the further keys.
  platform::sort_candidates(kept, [](const Kept& chat) {
    return platform::CandidateKey{
        .tier = static_cast<std::uint32_t>(chat.group), .first = chat.pin_time, .second = chat.last_activity};
  });
  std::vector<snapshot::RouteCandidate> descriptions;
  for (const Kept& chat : kept)
    descriptions.push_back(snapshot::describe_route_candidate(listed[chat.project], chat.chat,
                                                              chat.workspace ? &*chat.workspace : nullptr));
  // Labels are made for all chats in one call, across projects, so that they can differ from each
  // other. This must come before the descriptions are moved out below, where index i means the
  // same chat in all three lists.
  std::vector<std::string> names = unique_chat_labels(descriptions);
  std::vector<RouteCandidate> candidates;
  for (std::size_t i = 0; i < kept.size(); ++i)
    candidates.push_back({std::move(names[i]), std::move(descriptions[i]), kept[i].last_activity, kept[i].group});
  return candidates;
}

}  // namespace lumo::voice::routing
