#include "turn/StopSummary.h"

#include "turn/ChatRelay.h"
#include "turn/RequestSending.h"

#include <fmt/format.h>

#include <algorithm>

namespace lumo::turn {

std::string stopped_summary(std::string_view label, const std::vector<std::string>& names) {
  const std::size_t count = names.size();
  if (count == 0) return fmt::format("{} is stopped, and it had not changed any files yet", label);
  if (count == 1) return fmt::format("{} is stopped, and before that it had changed 1 file: {}", label, names.front());
  const auto shown = std::vector<std::string>(names.begin(), names.begin() + std::min<std::size_t>(count, 3));
  if (count <= 3)
    return fmt::format("{} is stopped, and before that it had changed {} files: {}", label, count,
                       fmt::join(shown, ", "));
  return fmt::format("{} is stopped, and before that it had changed {} files, among them {}", label, count,
                     fmt::join(shown, ", "));
}

std::string stop_sentence(std::string_view label, const std::vector<std::string>& names, bool already_finished,
                          const std::vector<std::string>& unsent) {
  const std::string sentence = already_finished
                                   ? fmt::format("{} had already finished before the stop, so nothing was cut short", label)
                                   : stopped_summary(label, names);
  return unsent_queue_note(sentence, unsent);
}

std::string stop_relay_text(std::string_view sentence, bool voice_mega, const std::optional<std::string>& language) {
  if (!voice_mega) return fmt::format("Tell the user in one short sentence that {} — nothing else.", sentence);
  const std::string in = language ? *language : std::string("the language they are speaking");
  return fmt::format("Tell the user in {}, in ONE short sentence, that {} — keep the chat's name as it is; add nothing.",
                     in, sentence);
}

void relay_stop_summary(const platform::DataFolder& data, VoiceRelay& voice, std::string_view folder,
                        std::string_view sid, std::string_view sentence, bool voice_mega,
                        const std::optional<std::string>& language) {
  queue_relay_for_chat(data, voice,
                       RelayRequest{std::string(folder), std::string(sid), std::nullopt,
                                    stop_relay_text(sentence, voice_mega, language), std::nullopt});
}

}  // namespace lumo::turn
