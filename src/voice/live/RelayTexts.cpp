#include "voice/live/RelayTexts.h"

#include "base/Text.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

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

std::optional<nlohmann::ordered_json> voice_request_log_entry(bool new_chat, bool multi_chat, std::string_view request,
                                                              const std::vector<std::string>& spoken_words) {
  const std::string_view text = base::trim(request);
  if (!new_chat || multi_chat || text.empty()) return std::nullopt;
  nlohmann::ordered_json entry = nlohmann::ordered_json::object();
  entry["kind"] = "user";
  entry["text"] = text;
  entry["voice"] = spoken_words;
  return entry;
}

}  // namespace lumo::voice::live
