// The live voices as the rest of the program reaches them: whether a voice runs, which chat holds
// the microphone, the open voices, messages posted to a chat's voice, the microphone moved to a
// chat, and the files waiting to go with the next spoken request.
#pragma once

#include "voice/live/VoiceSessionState.h"
#include "voice/audio/VoiceOutbound.h"

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::voice::live {

// Under the voice list's lock, points the microphone at the voice with that key (its current
// queue); false, changing nothing, when no voice has it.
bool route_mic_to_voice(MicRoute& route, LockedCell<std::vector<VoiceEntry>>& voices, std::string_view key);

class VoiceRegistry {
 public:
  explicit VoiceRegistry(GeminiSession& session) : m_session(session) {}

  GeminiSession& session() { return m_session; }

  // True exactly while a voice session runs.
  bool voice_running() const;
  // The chat key of the voice that holds the microphone; none when no session runs.
  std::optional<std::string> current_voice_chat() const;
  // The project folder of the last start; none when no session runs.
  std::optional<std::string> voice_active_chat() const;
  void set_active_folder(std::string folder);
  // The chat keys of the open voices, in list order.
  std::vector<std::string> voice_connections_snapshot() const;
  void switch_mic_to_chat(std::string_view key);
  // To the voice of `key`, or of the chat holding the microphone when none; dropped when that
  // chat has no voice.
  void post_to_voice(const std::optional<std::string>& key, VoiceOutbound message);
  // Project context the voice takes in without answering.
  void post_project_context(const std::optional<std::string>& key, std::string_view text);

  // The files for the next spoken request: the whole list after adding.
  std::vector<std::string> add_voice_attachment(const std::vector<std::string>& paths);
  std::vector<std::string> pending_voice_attachments() const;
  std::vector<std::string> take_voice_attachments();
  void clear_voice_attachments();
  // A chat's own list: blank and repeated paths dropped; an empty result removes the entry.
  void set_chat_voice_attachments(std::string_view sid, const std::vector<std::string>& paths);
  std::vector<std::string> voice_attachments_of(std::string_view sid) const;
  std::vector<std::string> remove_voice_attachments(std::string_view sid);

 private:
  GeminiSession& m_session;
  mutable std::mutex m_folder_lock;
  std::optional<std::string> m_active_folder;
  mutable std::mutex m_attachments_lock;
  std::vector<std::string> m_attachments;
  std::map<std::string, std::vector<std::string>, std::less<>> m_chat_attachments;
};

}  // namespace lumo::voice::live
