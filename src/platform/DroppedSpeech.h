// The kinds of news the voice speaks, and their names as the voice log writes them in its line
// "[gemini] not saying a <kind> for <...> (<...>): <...>" when a relay is not spoken.
#pragma once

#include <cstdint>
#include <string_view>

namespace lumo::platform {

// What kind of news a relay carries: a turn's result, a question that waits for the user, a
// progress report (a chain step or a helper's report).
enum class RelayKind : std::uint8_t { Reply = 0, Ask = 1, Report = 2 };

// "Reply", "Ask" or "Report".
constexpr std::string_view dropped_speech_kind(RelayKind kind) {
  switch (kind) {
    case RelayKind::Reply:
      return "Reply";
    case RelayKind::Ask:
      return "Ask";
    case RelayKind::Report:
      return "Report";
  }
  return "Reply";
}

}  // namespace lumo::platform
