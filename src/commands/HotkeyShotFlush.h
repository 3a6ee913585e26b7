// The screenshot hotkey's late hand-over: a screenshot taken for the live voice that the voice has
// not used 20 seconds later goes with the project chat's next typed request instead.
#pragma once

#include "base/Forward.h"
#include "base/Result.h"

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::commands {

// What the flush needs of the live voice and the chats' attachments.
class VoiceAttachments {
 public:
  virtual ~VoiceAttachments() = default;
  // A copy of the files waiting to go with the voice's next spoken request.
  virtual std::vector<std::string> voice_pending_attachments() = 0;
  // Hands every file waiting with the voice to the project's chat.
  virtual Result<void> attach_to_chat(std::string_view folder) = 0;
};

inline constexpr std::chrono::seconds kHotkeyShotFlushDelay{20};

// Waits the delay on the calling (blocking) thread, then moves the voice's waiting files to the
// project's chat when one of `paths` (exact text) is still among them. Only logs a failure
// ("[lumo] hotkey flush: <error>"); holds no lock while it waits.
void hotkey_shot_flush_work(base::Clock& clock, base::Logger& log, VoiceAttachments& voice, std::string_view folder,
                            const std::vector<std::string>& paths);

}  // namespace lumo::commands
