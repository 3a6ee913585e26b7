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

struct CommandContext;

// The voice registry's waiting files, handed to the project's chat as a turn of their own: the
// files' attachment block as the request, recorded in the chat as a user entry with the files
// ("lumo://attach-consumed" once they are taken). The chat is the app's active one when it
// belongs to the project, else a new chat; while the live voice is on the project the chat's
// voice is told what the agent replied.
class ChatVoiceAttachments final : public VoiceAttachments {
 public:
  explicit ChatVoiceAttachments(CommandContext& context) : m_context(context) {}
  std::vector<std::string> voice_pending_attachments() override;
  // Takes the files (nothing happens when none wait) and runs the turn on the calling thread.
  // Error: the turn's.
  Result<void> attach_to_chat(std::string_view folder) override;

 private:
  CommandContext& m_context;
};

inline constexpr std::chrono::seconds kHotkeyShotFlushDelay{20};

// Waits the delay on the calling (blocking) thread, then moves the voice's waiting files to the
// project's chat when one of `paths` (exact text) is still among them. Only logs a failure
// ("[lumo] hotkey flush: <error>"); holds no lock while it waits.
void hotkey_shot_flush_work(base::Clock& clock, base::Logger& log, VoiceAttachments& voice, std::string_view folder,
                            const std::vector<std::string>& paths);

}  // namespace lumo::commands
