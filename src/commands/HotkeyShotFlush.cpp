#include "commands/HotkeyShotFlush.h"

#include "base/Clock.h"
#include "base/Log.h"
#include "commands/ChatCommands.h"
#include "commands/CommandContext.h"
#include "turn/RequestSending.h"
#include "turn/TurnRunner.h"
#include "voice/tools/VoiceDelivery.h"
#include "voice/live/VoiceRegistry.h"
#include "voice/VoiceStart.h"

#include <algorithm>

namespace lumo::commands {

std::vector<std::string> ChatVoiceAttachments::voice_pending_attachments() {
  return m_context.voice.live.registry().pending_voice_attachments();
}

Result<void> ChatVoiceAttachments::attach_to_chat(std::string_view folder) {
  std::vector<std::string> files = m_context.voice.live.registry().take_voice_attachments();
  if (files.empty()) return {};
  const records::Session chat = m_context.turn.runner.active_or_new_chat(folder);
  emit_event(m_context, voice::delivery::kAttachConsumedEvent, "null");
  // The road of a typed request with attachments and no text: the user entry with the files, the
  // attachment block as the request, and the reply relayed while the voice is on this project.
  return m_context.turn.sender.deliver_request_to_chat(folder, chat.id, std::string(), std::move(files), std::nullopt,
                                                       std::nullopt, std::nullopt);
}

void hotkey_shot_flush_work(base::Clock& clock, base::Logger& log, VoiceAttachments& voice, std::string_view folder,
                            const std::vector<std::string>& paths) {
  clock.sleep_for(kHotkeyShotFlushDelay);
  const std::vector<std::string> waiting = voice.voice_pending_attachments();
  const bool unused = std::ranges::any_of(
      paths, [&](const std::string& path) { return std::ranges::find(waiting, path) != waiting.end(); });
  if (!unused) return;
  if (auto moved = voice.attach_to_chat(folder); !moved) log.line("[lumo] hotkey flush: " + moved.error().message());
}

}  // namespace lumo::commands
