#include "surfaces/Attention.h"

#include "base/Log.h"
#include "base/QuitFlag.h"
#include "base/Runtime.h"
#include "base/Text.h"
#include "chains/TasksBoard.h"
#include "platform/DataFolder.h"
#include "platform/DesktopNotifications.h"
#include "platform/PathText.h"
#include "platform/Settings.h"
#include "records/HarnessId.h"
#include "records/Session.h"
#include "records/Workspace.h"
#include "store/ChatFolders.h"
#include "store/ChatListing.h"
#include "store/ChatStore.h"
#include "store/EventSink.h"
#include "store/Transcript.h"
#include "workspace/WorkspaceRecords.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <utility>

namespace lumo::surfaces {

namespace {

constexpr std::string_view kAttentionEvent = "lumo://attention";
// The transcript entries that tell whether a chat is blocked.
constexpr std::size_t kBlockedTail = 8;

std::string_view need_text(turn::AttentionNeed need) {
  switch (need) {
    case turn::AttentionNeed::Answer: return "is waiting for your answer";
    case turn::AttentionNeed::Permission: return "is waiting for your permission";
    case turn::AttentionNeed::User: return "needs you";
  }
  return "needs you";
}

std::string_view agent_name(std::string_view harness) {
  auto agent = records::parse_harness_id(harness);
  if (!agent) return "The agent";
  switch (*agent) {
    case records::HarnessId::Claude: return "Claude Code";
    case records::HarnessId::Codex: return "Codex";
    case records::HarnessId::Gemini: return "Antigravity";
    case records::HarnessId::OpenCode: return "OpenCode";
    case records::HarnessId::Cursor: return "Cursor";
    case records::HarnessId::Pi: return "pi";
  }
  return "The agent";
}

}  // namespace

// One waiting chat. Outside the anonymous namespace: the map's state, a class of the header,
// holds them.
struct AttentionEntry {
  std::string fold;
  std::uint64_t since = 0;
  turn::AttentionNeed need = turn::AttentionNeed::Answer;
  // The notification shown for this episode, while it is shown.
  std::optional<platform::NotificationId> notice;
  // The episode's 10-minute check has run. Two raises in one millisecond (cleared between them)
  // give the episode two checks of the same `since`: only the first may notify.
  bool checked = false;
};

struct AttentionMap::State {
  explicit State(AttentionParts parts) : parts(std::move(parts)) {}

  AttentionParts parts;
  std::mutex map_mutex;
  std::map<std::string, AttentionEntry, std::less<>> map;
  // The projects scanned in this run: true once the scan is done, false while one runs.
  std::mutex scanned_mutex;
  std::condition_variable scan_done;
  std::map<std::string, bool, std::less<>> scanned;

  // Whether the chat's record says it no longer belongs in the map: gone, archived or imported.
  // A record that is there but does not read counts as kept. The chat list, which follows the
  // same changes, mostly holds the record as changed already: its read serves here too.
  bool record_lets_go(std::string_view fold, std::string_view sid) const {
    if (auto kept = parts.chats.kept_facts(parts.data, fold, sid)) return kept->archived || kept->imported;
    if (auto chat = store::load_session(parts.data, fold, sid)) return chat->archived || chat->imported;
    auto folder = store::chat_folder_path(parts.data, fold, sid);
    if (!folder) return true;
    std::error_code error;
    const bool there = std::filesystem::exists(*folder / "session.json", error);
    return !there && !error;
  }

  // Ends the chat's episode (only the episode `since` when given): told to the windows, and its
  // notification, if one is shown, withdrawn. Nothing when the chat does not wait.
  void end_episode(std::string_view sid, std::optional<std::uint64_t> since) {
    std::optional<AttentionEntry> removed;
    {
      std::lock_guard lock(map_mutex);
      auto found = map.find(sid);
      if (found == map.end() || (since && found->second.since != *since)) return;
      removed = std::move(found->second);
      map.erase(found);
    }
    announce(removed->fold, sid, false);
    // A notification that says the chat waits would be wrong now.
    if (removed->notice && parts.notifier) parts.notifier->close(*removed->notice);
  }

  void announce(std::string_view fold, std::string_view sid, bool need) {
    nlohmann::ordered_json payload;
    payload["fold"] = fold;
    payload["sid"] = sid;
    payload["need"] = need;
    parts.events.broadcast(kAttentionEvent, payload.dump());
  }

  // The 10-minute mark of the episode `since` of the chat.
  void check_waiting(const std::string& sid, std::uint64_t since) {
    std::string fold;
    turn::AttentionNeed need = turn::AttentionNeed::Answer;
    {
      std::lock_guard lock(map_mutex);
      auto found = map.find(sid);
      // Ended, a later episode that has its own check, or checked already.
      if (found == map.end() || found->second.since != since || found->second.checked) return;
      found->second.checked = true;
      fold = found->second.fold;
      need = found->second.need;
    }
    // Read afresh each time, so the setting takes effect without a restart; only true counts.
    if (!platform::read_settings(parts.data).notify_waiting) return;
    if (parts.windows.active_chat_id() == sid && parts.windows.hub_window_visible()) return;
    auto session = store::load_session(parts.data, fold, sid);
    if (!session) return;
    std::optional<std::string> workspace_name;
    if (session->workspace_id)
      if (auto workspace = workspace::load_workspace(parts.git, parts.data, fold, *session->workspace_id);
          workspace && !workspace->implicit)
        workspace_name = workspace->name;
    show_waiting_notification(fold, sid, since, attention_notice_text(fold, workspace_name),
                              attention_notice_body(session->harness, need, session->title));
  }

  void show_waiting_notification(const std::string& fold, const std::string& sid, std::uint64_t since,
                                 const std::string& title, const std::string& body) {
    if (!parts.notifier) {
      parts.log.line("[lumo] notify: this system shows no desktop notifications");
      return;
    }
    auto shown = parts.notifier->show({title, body}, [&windows = parts.windows, fold, sid] { windows.open_chat(fold, sid); });
    if (!shown) {
      parts.log.line("[lumo] notify: " + shown.error().message());
      return;
    }
    // The chat may have stopped waiting while the notification went up: then it goes again.
    bool keep = false;
    {
      std::lock_guard lock(map_mutex);
      auto found = map.find(sid);
      if (found != map.end() && found->second.since == since) {
        found->second.notice = *shown;
        keep = true;
      }
    }
    if (!keep) parts.notifier->close(*shown);
  }
};

std::string attention_notice_text(std::string_view fold, const std::optional<std::string>& workspace) {
  std::string name = platform::path_last_component(fold);
  if (workspace && !workspace->empty()) name += " \u00b7 " + *workspace;
  return name;
}

std::string attention_notice_body(std::string_view harness, turn::AttentionNeed need, std::string_view title) {
  std::string body = std::string(agent_name(harness)) + " " + std::string(need_text(need)) + " (10 min)";
  const std::string_view trimmed = base::trim(title);
  if (!trimmed.empty()) body += " \u2014 " + std::string(trimmed);
  return body;
}

AttentionMap::AttentionMap(AttentionParts parts) : m_state(std::make_shared<State>(std::move(parts))) {}

AttentionMap::~AttentionMap() = default;

void AttentionMap::notify_attention(std::string_view fold, std::string_view sid, turn::AttentionNeed need) {
  const std::uint64_t since = m_state->parts.clock.now_unix_ms();
  {
    std::lock_guard lock(m_state->map_mutex);
    auto found = m_state->map.find(sid);
    if (found != m_state->map.end()) {
      found->second.need = need;
      return;
    }
    m_state->map.emplace(std::string(sid), AttentionEntry{std::string(fold), since, need, std::nullopt, false});
  }
  m_state->announce(fold, sid, true);
  // The check reads files and shows the notification: on the blocking pool, 10 minutes on.
  std::weak_ptr<State> weak = m_state;
  base::Runtime& runtime = m_state->parts.runtime;
  runtime.post_after(kNoticeAfter, [weak, &runtime, sid = std::string(sid), since] {
    runtime.spawn_blocking([weak, sid, since] {
      if (auto state = weak.lock()) state->check_waiting(sid, since);
    });
  });
}

void AttentionMap::clear_attention(std::string_view sid) {
  m_state->end_episode(sid, std::nullopt);
}

void AttentionMap::update_chat_attention(std::string_view fold, std::string_view sid) {
  if (chains::events_show_blocked(store::read_transcript_tail(m_state->parts.data, fold, sid, kBlockedTail)))
    notify_attention(fold, sid, turn::AttentionNeed::User);
  else
    clear_attention(sid);
}

void AttentionMap::scan_projects(const std::vector<std::string>& folders) {
  State& state = *m_state;
  std::vector<std::string> mine;
  {
    std::lock_guard lock(state.scanned_mutex);
    for (const std::string& folder : folders)
      if (state.scanned.try_emplace(folder, false).second) mine.push_back(folder);
  }
  for (const std::string& folder : mine) {
    // The project's chats neither imported, archived nor running are raised when blocked: their
    // records come from the chat list, and only their transcripts' tails are read.
    const std::vector<std::string> candidates =
        state.parts.chats.chat_ids(state.parts.data, folder, [](const store::ChatFacts& chat) {
          return !chat.imported && !chat.archived && !chat.running;
        });
    for (const std::string& sid : candidates) {
      // A quit doesn't wait for the scan of a large project.
      if (base::quitting()) break;
      if (chains::events_show_blocked(store::read_transcript_tail(state.parts.data, folder, sid, kBlockedTail)))
        notify_attention(folder, sid, turn::AttentionNeed::User);
    }
    {
      std::lock_guard lock(state.scanned_mutex);
      state.scanned[folder] = true;
    }
    state.scan_done.notify_all();
  }
  // Projects another caller is scanning are waited for.
  std::unique_lock lock(state.scanned_mutex);
  state.scan_done.wait(lock, [&] {
    return std::ranges::all_of(folders, [&](const std::string& folder) {
      // A project forgotten after its scan has no mark any more.
      auto found = state.scanned.find(folder);
      return found == state.scanned.end() || found->second;
    });
  });
}

std::vector<std::string> AttentionMap::refresh_attention(const std::vector<std::string>& folders) {
  scan_projects(folders);
  std::vector<std::string> ids;
  std::lock_guard lock(m_state->map_mutex);
  for (const auto& [sid, entry] : m_state->map)
    if (std::find(folders.begin(), folders.end(), entry.fold) != folders.end()) ids.push_back(sid);
  return ids;
}

void AttentionMap::chat_record_changed(std::string_view fold, std::string_view sid) {
  std::uint64_t since = 0;
  {
    std::lock_guard lock(m_state->map_mutex);
    auto found = m_state->map.find(sid);
    if (found == m_state->map.end() || found->second.fold != fold) return;
    since = found->second.since;
  }
  // The record is read without the map's lock; an episode that began meanwhile was raised after
  // the record changed, and stays.
  if (m_state->record_lets_go(fold, sid)) m_state->end_episode(sid, since);
}

void AttentionMap::recheck_chat_records() {
  std::vector<std::pair<std::string, std::string>> waiting;
  {
    std::lock_guard lock(m_state->map_mutex);
    for (const auto& [sid, entry] : m_state->map) waiting.emplace_back(entry.fold, sid);
  }
  for (const auto& [fold, sid] : waiting) chat_record_changed(fold, sid);
}

void AttentionMap::forget_project(std::string_view fold) {
  std::vector<std::string> sids;
  {
    std::lock_guard lock(m_state->map_mutex);
    for (const auto& [sid, entry] : m_state->map)
      if (entry.fold == fold) sids.push_back(sid);
  }
  for (const std::string& sid : sids) clear_attention(sid);
  // A scan under way finishes and keeps its mark: what it raises is cleared when the project is
  // forgotten again, and the chats it raised do wait.
  std::lock_guard lock(m_state->scanned_mutex);
  if (auto found = m_state->scanned.find(fold); found != m_state->scanned.end() && found->second)
    m_state->scanned.erase(found);
}

}  // namespace lumo::surfaces
