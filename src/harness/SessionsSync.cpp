/*
 * Imports a project's agent sessions as chats and announces the result only when the chat list
 * really changed. The chats' ids, titles and updated times are taken before and after the import,
 * and the two lists are compared in order. A separate hourly gate keeps its last times per folder
 * under a lock; the sync itself doesn't consult it.
 */
#include "harness/SessionsSync.h"

#include "base/JsonWriter.h"
#include "platform/DataFolder.h"
#include "records/Session.h"
#include "store/AgentIndexCache.h"
#include "store/ChatStore.h"
#include "store/EventSink.h"
#include "store/SessionImport.h"

#include <cstdint>
#include <tuple>
#include <vector>

namespace lumo::harness {

namespace {

using ChatKey = std::tuple<std::string, std::string, std::uint64_t>;

std::vector<ChatKey> chat_keys(const platform::DataFolder& data, std::string_view folder) {
  std::vector<ChatKey> keys;
  for (const records::Session& chat : store::list_sessions(data, folder))
    keys.emplace_back(chat.id, chat.title, chat.updated);
  return keys;
}

}  // namespace

std::string sessions_synced_payload(std::string_view folder) {
  std::string payload = "{\"folder\":";
  base::append_json_string(payload, folder);
  payload += '}';
  return payload;
}

StoreSessionsSync::StoreSessionsSync(const platform::DataFolder& data, store::AgentIndexCache& index,
                                     store::EventSink& events)
    : m_data(data), m_index(index), m_events(events) {}

// The first call for a folder passes. A refused call leaves the stored time alone, so with calls
// every 20 minutes the one at 60 minutes passes again.
bool StoreSessionsSync::once_per_hour(std::string_view folder) {
  const base::MonoTime now = m_data.clock().mono_now();
  std::lock_guard guard(m_hourly_lock);
  auto found = m_last_hourly.find(folder);
  if (found == m_last_hourly.end()) {
    m_last_hourly.emplace(std::string(folder), now);
    return true;
  }
  if (now - found->second < std::chrono::hours(1)) return false;
  found->second = now;
  return true;
}

void StoreSessionsSync::sync_sessions_and_notify(std::string_view folder, std::optional<records::HarnessId> agent) {
  // Must be read before the import, or there would be nothing to compare with.
  const std::vector<ChatKey> before = chat_keys(m_data, folder);
  if (!agent || *agent == records::HarnessId::Claude) {
    store::import_claude_sessions_main(m_data, m_index, folder);
    m_index.update_agent_index();
  }
  if (chat_keys(m_data, folder) != before) m_events.broadcast("lumo://sessions-synced", sessions_synced_payload(folder));
}

}  // namespace lumo::harness
