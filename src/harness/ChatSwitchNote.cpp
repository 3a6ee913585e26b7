/*
 * Words the note from two sets of labels, with both titles put through the same blank check.
 */
#include "harness/ChatSwitchNote.h"

#include "base/Text.h"

#include <fmt/format.h>

namespace lumo::harness {

namespace {

// Trims before the check, so a title of spaces alone gets the default too.
std::string shown_title(const std::string& title) {
  std::string trimmed(base::trim(title));
  return trimmed.empty() ? "New session" : trimmed;
}

}  // namespace

std::string viewing_chat_note(const ChatLabels& viewed, const ChatLabels& voice) {
  return fmt::format(
      "The user is now viewing the chat \"{}\" ({}/{}); their talk is still with \"{}\" ({}/{}) unless they say "
      "otherwise.",
      shown_title(viewed.title), viewed.project, viewed.workspace, shown_title(voice.title), voice.project,
      voice.workspace);
}

}  // namespace lumo::harness
