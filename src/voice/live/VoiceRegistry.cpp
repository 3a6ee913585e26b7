#include "voice/live/VoiceRegistry.h"

#include "base/JsonTree.h"
#include "base/Text.h"
#include "voice/audio/MicRoute.h"
#include "voice/live/ToolAnswers.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace lumo::voice::live {

bool route_mic_to_voice(MicRoute& route, LockedCell<std::vector<VoiceEntry>>& voices, std::string_view key) {
  std::lock_guard guard(voices.lock);
  for (const VoiceEntry& entry : voices.value) {
    if (entry.context.key != key) continue;
    std::optional<OutboundSender> sender;
    {
      VoiceLink& link = entry.context.link();
      std::lock_guard slot(link.outbound.lock);
      sender = link.outbound.value;
    }
    route.set_writer(std::string(key), std::move(sender));
    return true;
  }
  return false;
}

bool VoiceRegistry::voice_running() const {
  std::lock_guard guard(m_session.handles.lock);
  return m_session.handles.value.has_value();
}

std::optional<std::string> VoiceRegistry::current_voice_chat() const {
  std::lock_guard guard(m_session.handles.lock);
  if (!m_session.handles.value) return std::nullopt;
  return m_session.handles.value->mic_route.current_voice();
}

std::optional<std::string> VoiceRegistry::voice_active_chat() const {
  if (!voice_running()) return std::nullopt;
  std::lock_guard guard(m_folder_lock);
  return m_active_folder;
}

void VoiceRegistry::set_active_folder(std::string folder) {
  std::lock_guard guard(m_folder_lock);
  m_active_folder = std::move(folder);
}

std::vector<std::string> VoiceRegistry::voice_connections_snapshot() const {
  std::vector<std::string> keys;
  std::lock_guard guard(m_session.voices.lock);
  for (const VoiceEntry& entry : m_session.voices.value) keys.push_back(entry.context.key);
  return keys;
}

void VoiceRegistry::switch_mic_to_chat(std::string_view key) {
  MicRoute* route = nullptr;
  {
    std::lock_guard guard(m_session.handles.lock);
    if (!m_session.handles.value) return;
    route = &m_session.handles.value->mic_route;
  }
  // best effort: a key without a voice leaves the microphone where it is
  (void)route_mic_to_voice(*route, m_session.voices, key);
}

void VoiceRegistry::post_to_voice(const std::optional<std::string>& key, VoiceOutbound message) {
  std::optional<std::string> target = key ? key : current_voice_chat();
  if (!target) return;
  std::shared_ptr<VoiceCells> cells;
  {
    std::lock_guard guard(m_session.voices.lock);
    for (const VoiceEntry& entry : m_session.voices.value)
      if (entry.context.key == *target) cells = entry.context.cells;
  }
  if (cells) post_voice_message(cells->link, std::move(message));
}

void VoiceRegistry::post_project_context(const std::optional<std::string>& key, std::string_view text) {
  post_to_voice(key, VoiceOutbound::json(base::compact_json(project_context_message(text))));
}

std::vector<std::string> VoiceRegistry::add_voice_attachment(const std::vector<std::string>& paths) {
  std::lock_guard guard(m_attachments_lock);
  for (const std::string& path : paths)
    if (std::find(m_attachments.begin(), m_attachments.end(), path) == m_attachments.end())
      m_attachments.push_back(path);
  return m_attachments;
}

std::vector<std::string> VoiceRegistry::pending_voice_attachments() const {
  std::lock_guard guard(m_attachments_lock);
  return m_attachments;
}

std::vector<std::string> VoiceRegistry::take_voice_attachments() {
  std::lock_guard guard(m_attachments_lock);
  return std::exchange(m_attachments, {});
}

void VoiceRegistry::clear_voice_attachments() {
  std::lock_guard guard(m_attachments_lock);
  m_attachments.clear();
}

void VoiceRegistry::set_chat_voice_attachments(std::string_view sid, const std::vector<std::string>& paths) {
  std::vector<std::string> kept;
  for (const std::string& path : paths) {
    if (base::is_blank(path)) continue;
    if (std::find(kept.begin(), kept.end(), path) == kept.end()) kept.push_back(path);
  }
  std::lock_guard guard(m_attachments_lock);
  if (kept.empty())
    m_chat_attachments.erase(std::string(sid));
  else
    m_chat_attachments[std::string(sid)] = std::move(kept);
}

std::vector<std::string> VoiceRegistry::voice_attachments_of(std::string_view sid) const {
  std::lock_guard guard(m_attachments_lock);
  auto found = m_chat_attachments.find(sid);
  return found == m_chat_attachments.end() ? std::vector<std::string>() : found->second;
}

std::vector<std::string> VoiceRegistry::remove_voice_attachments(std::string_view sid) {
  std::lock_guard guard(m_attachments_lock);
  auto found = m_chat_attachments.find(sid);
  if (found == m_chat_attachments.end()) return {};
  std::vector<std::string> paths = std::move(found->second);
  m_chat_attachments.erase(found);
  return paths;
}

}  // namespace lumo::voice::live
