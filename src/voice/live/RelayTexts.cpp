/*
 * Builds the log entry for a spoken request that opened a new chat.
 */
#include "voice/live/RelayTexts.h"

#include "base/Text.h"

#include <nlohmann/json.hpp>

namespace lumo::voice::live {

std::optional<nlohmann::ordered_json> voice_request_log_entry(bool new_chat, bool multi_chat, std::string_view request,
                                                              const std::vector<std::string>& spoken_words) {
  const std::string_view text = base::trim(request);
  if (!new_chat || multi_chat || text.empty()) return std::nullopt;
  nlohmann::ordered_json entry = nlohmann::ordered_json::object();
  // An ordered_json object keeps insertion order, so these assignments fix the order of the keys
  // in the line.
  entry["kind"] = "user";
  entry["text"] = text;
  entry["voice"] = spoken_words;
  return entry;
}

}  // namespace lumo::voice::live
