// The kinds of reply the voice may decide not to speak, as the voice log names them in its line
// "[gemini] not saying a <kind> for <...> (<...>): <...>".
#pragma once

#include <string_view>

namespace lumo::platform {

enum class DroppedSpeech { Reply, Ask, Report };

// "Reply", "Ask" or "Report".
constexpr std::string_view dropped_speech_kind(DroppedSpeech kind) {
  switch (kind) {
    case DroppedSpeech::Reply:
      return "Reply";
    case DroppedSpeech::Ask:
      return "Ask";
    case DroppedSpeech::Report:
      return "Report";
  }
  return "Reply";
}

}  // namespace lumo::platform
