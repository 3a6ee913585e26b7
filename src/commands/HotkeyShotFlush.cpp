#include "commands/HotkeyShotFlush.h"

#include "base/Clock.h"
#include "base/Log.h"

#include <algorithm>

namespace lumo::commands {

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
