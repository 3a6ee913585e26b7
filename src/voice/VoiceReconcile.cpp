// The per-chat voices kept in line with the chats that need one.
#include "voice/VoiceStart.h"

#include "platform/DataFolder.h"
#include "platform/Settings.h"
#include "store/ChatLocator.h"
#include "store/ChatStore.h"
#include "turn/ChatRelay.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace lumo::voice::live {

namespace {

// How many chats hold a voice at once when no more are needed for work under way.
constexpr std::size_t kIdleChatVoices = 3;

void add_once(std::vector<std::string>& list, const std::string& key) {
  if (std::find(list.begin(), list.end(), key) == list.end()) list.push_back(key);
}

// A voice is in use while a tool call of its current socket waits for its answer or it is
// relaying news.
bool voice_in_use(const VoiceEntry& entry) {
  const VoiceCells& cells = *entry.context.cells;
  if (cells.relaying.load()) return true;
  const std::uint64_t socket = cells.socket_generation.load();
  std::lock_guard guard(cells.tool_calls.lock);
  return std::any_of(cells.tool_calls.value.begin(), cells.tool_calls.value.end(),
                     [&](const ToolCallRecord& call) { return call.socket_generation == socket && !call.answer; });
}

}  // namespace

void LiveVoiceSession::reconcile_voices() {
  reconcile_voices(platform::read_settings(m_parts.data));
}

void LiveVoiceSession::reconcile_voices(const platform::Settings& settings) {
  const platform::DataFolder& data = m_parts.data;
  if (turn::CrossChatVoice::from_settings(settings).any()) return;
  VoiceRegistry& registry = m_parts.registry;
  GeminiSession& session = m_parts.session;
  std::optional<std::string> folder = registry.voice_active_chat();
  if (!folder) return;
  const std::optional<std::string> active = m_parts.host.active_chat_id();

  std::vector<std::string> relay_keys, busy, open;
  {
    std::lock_guard voices(session.voices.lock);
    {
      std::lock_guard relays(session.pending_relays.lock);
      for (const PendingRelay& relay : session.pending_relays.value) relay_keys.push_back(relay.key);
    }
    for (const VoiceEntry& entry : session.voices.value) {
      open.push_back(entry.context.key);
      if (voice_in_use(entry) ||
          std::find(relay_keys.begin(), relay_keys.end(), entry.context.key) != relay_keys.end())
        busy.push_back(entry.context.key);
    }
  }
  std::vector<std::string> waiting;
  for (const std::string& key : relay_keys)
    if (key != kRouterKey && std::find(open.begin(), open.end(), key) == open.end()) add_once(waiting, key);

  std::vector<records::Session> chats = store::list_sessions(data, *folder);
  std::stable_sort(chats.begin(), chats.end(),
                   [](const records::Session& a, const records::Session& b) { return a.updated > b.updated; });

  std::vector<std::string> wanted;
  if (active) add_once(wanted, *active);
  for (const std::string& key : busy) add_once(wanted, key);
  for (const std::string& key : waiting) add_once(wanted, key);
  const std::size_t needed = wanted.size();
  for (const records::Session& chat : chats)
    if (chat.status == "running") add_once(wanted, chat.id);
  for (const records::Session& chat : chats) {
    if (wanted.size() >= kIdleChatVoices) break;
    if (!chat.hidden) add_once(wanted, chat.id);
  }
  const std::size_t keep = std::max(kIdleChatVoices, needed);
  if (wanted.size() > keep) wanted.resize(keep);

  std::vector<VoiceEntry> closed;
  {
    std::lock_guard guard(session.voices.lock);
    auto& voices = session.voices.value;
    for (auto it = voices.begin(); it != voices.end();) {
      if (std::find(wanted.begin(), wanted.end(), it->context.key) != wanted.end()) {
        ++it;
        continue;
      }
      closed.push_back(std::move(*it));
      it = voices.erase(it);
    }
  }
  for (VoiceEntry& entry : closed) {
    // The stop flag too: a voice whose connection is up would otherwise park on a queue of its own
    // that nobody closes, and stay open for good.
    entry.stop->exchange(true);
    VoiceLink& link = entry.context.link();
    std::lock_guard slot(link.outbound.lock);
    if (link.outbound.value) (*link.outbound.value)->close();
    link.outbound.value.reset();
  }

  for (const std::string& sid : wanted) {
    std::string chat_folder = *folder;
    // The project's chats were listed above: only another one's record is looked for.
    const bool listed =
        std::any_of(chats.begin(), chats.end(), [&](const records::Session& chat) { return chat.id == sid; });
    if (!listed && !store::load_session(data, *folder, sid)) {
      store::ChatLocation found = store::recent_projects_chats(data, sid);
      if (!found.folder.empty()) chat_folder = found.folder;
    }
    open_chat_voice(sid, chat_folder, sid);
  }
  if (active) registry.switch_mic_to_chat(*active);
}

}  // namespace lumo::voice::live
