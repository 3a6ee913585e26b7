#include "voice/live/RelayTexts.h"

#include "base/Text.h"

#include <fmt/format.h>

namespace lumo::voice::live {

std::string agent_finished_relay_text(std::optional<std::string_view> request, std::string_view result) {
  const std::string_view said = base::trim(result);
  const std::string asked = request ? base::truncate_ellipsis(base::trim(*request), 300) : std::string();
  if (!asked.empty()) {
    if (!said.empty())
      return fmt::format("The agent finished the request \"{}\". Relay this to the user, briefly: {}", asked, said);
    return fmt::format("The agent finished the request \"{}\". Tell the user briefly.", asked);
  }
  if (!said.empty()) return fmt::format("The agent finished. Relay this to the user, briefly: {}", said);
  return "The agent finished the task. Tell the user briefly.";
}

}  // namespace lumo::voice::live
