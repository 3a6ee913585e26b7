// The note the live voice gets when the user switches the hub to another chat than the one the
// voice is talking about.
#pragma once

#include <string>

namespace lumo::harness {

struct ChatLabels {
  std::string title;  // may be empty
  std::string project;
  std::string workspace;
};

// Which chat the user now looks at, and that the talk stays with the voice's chat unless they say
// otherwise. A blank title reads "New session".
std::string viewing_chat_note(const ChatLabels& viewed, const ChatLabels& voice);

}  // namespace lumo::harness
