/*
 * Builds the answers the voice gives about the user's chats and projects, most of them as ordered
 * JSON so that the keys keep the order they are written in. The path to follow is
 * read_tasks_summary: it gets an overview through parts.chats, picks the chats to report on, then
 * reads each one's task list and session record from the store. The remaining functions stand
 * alone and turn their arguments into a list in the same order. Nothing is kept between calls.
 */
#include "voice/routing/VoiceListings.h"

#include "base/Text.h"
#include "store/ChatStore.h"
#include "snapshot/RouteCandidates.h"
#include "voice/live/ProjectCandidates.h"
#include "voice/routing/ChatLabels.h"
#include "voice/routing/RouterDecision.h"
#include "voice/routing/TalkChat.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <set>

namespace lumo::voice::routing {

namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view kStillWorking = "agent still working — NO result yet";
bool holds(const std::vector<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// An id that no candidate carries gives nothing, just as a missing id does, so a talk chat outside
// the candidates is treated like having no talk chat.
std::optional<std::string> name_of(const std::vector<live::RouterChat>& candidates,
                                   const std::optional<std::string>& sid) {
  if (!sid) return std::nullopt;
  for (const live::RouterChat& candidate : candidates)
    if (candidate.chat.sid == *sid) return candidate.router_name;
  return std::nullopt;
}

}  // namespace

CandidateOverview candidate_overview(std::vector<live::RouterChat> candidates,
                                     const std::optional<std::string>& talk_chat,
                                     const std::optional<std::string>& active_chat,
                                     const std::function<bool(std::string_view sid)>& running) {
  CandidateOverview overview;
  for (const live::RouterChat& candidate : candidates) {
    overview.names.push_back(candidate.router_name);
    // Calling an empty std::function throws, so without `running` no chat is listed as working.
    if (running && running(candidate.chat.sid)) overview.working_names.push_back(candidate.router_name);
  }
  overview.talk_name = name_of(candidates, talk_chat);
  overview.active_name = name_of(candidates, active_chat);
  // Moved last: the loop and both name_of calls above still read the list.
  overview.candidates = std::move(candidates);
  return overview;
}

std::optional<Json> read_tasks_summary(const TaskSummaryParts& parts, std::string_view words) {
  const CandidateOverview overview = parts.chats.overview();
  std::vector<std::string> named = chats_named_in_text(words, overview.names, live::char_edit_distance);
  // The fallback picks a single chat, the talk chat before the active one. With neither, the
  // return comes before any attention refresh or store read.
  if (named.empty()) {
    if (overview.talk_name)
      named.push_back(*overview.talk_name);
    else if (overview.active_name)
      named.push_back(*overview.active_name);
    else
      return std::nullopt;
  }
  // Attention is worked out once for every candidate project together.
  std::set<std::string> folders;
  // A set, so three chats spread over two projects ask for two folders.
  for (const live::RouterChat& candidate : overview.candidates) folders.insert(candidate.chat.project_folder);
  const std::vector<std::string> waiting =
      parts.chats.refresh_attention(std::vector<std::string>(folders.begin(), folders.end()));
  Json chats = Json::array();
  for (const std::string& name : named) {
    auto found = std::find_if(overview.candidates.begin(), overview.candidates.end(),
                              [&](const live::RouterChat& candidate) { return candidate.router_name == name; });
    // A name without a candidate is skipped, so the answer can hold fewer chats than were named,
    // even an empty list.
    if (found == overview.candidates.end()) continue;
    const snapshot::RouteCandidate& chat = found->chat;
    Json entry = Json::object();
    entry["chat"] = found->router_name;
    // The first match wins: a chat that has a running turn and also waits on the user is reported
    // as working.
    entry["state"] = holds(overview.working_names, found->router_name) ? "working"
                     : holds(waiting, chat.sid)                         ? "waiting on the user"
                                                                        : "not working (idle)";
    const std::optional<std::string> tasks =
        store::read_chat_tasks(parts.data, chat.project_folder, std::string_view(chat.sid), parts.todos);
    entry["tasks"] = tasks ? *tasks : std::string(kNoTasks);
    const std::optional<records::Session> record = store::load_session(parts.data, chat.project_folder, chat.sid);
    // The key is written in every entry, as null when there is no session record or the record has
    // no headline.
    entry["last_headline"] = record && record->say ? Json(*record->say) : Json(nullptr);
    chats.push_back(std::move(entry));
  }
  Json summary = Json::object();
  summary["chats"] = std::move(chats);
  return summary;
}

Json pending_entries(const std::vector<std::string>& texts) {
  Json entries = Json::array();
  for (const std::string& text : texts) {
    Json entry = Json::object();
    entry["request"] = text;
    entry["status"] = std::string(kStillWorking);
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::string list_targets_text(const platform::DataFolder& data, const std::vector<live::RouterChat>& candidates,
                              std::uint64_t now_ms) {
  if (candidates.empty()) return "No chats yet.";
  std::string text;
  for (const live::RouterChat& candidate : candidates) {
    // The line feed goes in front of a line once there is text, so the result doesn't end with
    // one.
    if (!text.empty()) text += '\n';
    text += live::chat_notes_summary(data, candidate, now_ms);
  }
  return text;
}

Json project_entries(const platform::DataFolder& data, const std::vector<OfferedProject>& projects) {
  Json entries = Json::array();
  for (const OfferedProject& project : projects) {
    Json entry = Json::object();
    entry["name"] = project.name;
    entry["note"] = one_line_cut(snapshot::latest_project_note(data, project.folder), 280);
    entries.push_back(std::move(entry));
  }
  return entries;
}

}  // namespace lumo::voice::routing
