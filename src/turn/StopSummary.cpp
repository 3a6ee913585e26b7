/*
 * Turns a chat's event list into the words its voice says after a stop. current_turn_summary
 * collects the changed file names and the last spoken line, and stop_sentence builds one sentence
 * from a label and such names, with a note on unsent requests. relay_stop_summary wraps a finished
 * sentence through stop_relay_text and queues it for the chat's voice. Apart from that last step
 * the functions keep no state and work only on their arguments.
 */
#include "turn/StopSummary.h"

#include "base/JsonTree.h"
#include "base/Text.h"
#include "store/ReplyMarkers.h"
#include "turn/ChatRelay.h"
#include "turn/RequestSending.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>

namespace lumo::turn {

using Json = nlohmann::ordered_json;

namespace {

// A user entry marked "said" is speech inside a turn, so it must not move the turn's start; a
// chain entry counts only when its "ev" is "step". Anything that is not an object is no start.
bool starts_a_turn(const Json& event) {
  if (!event.is_object()) return false;
  const std::string_view kind = base::string_view_or_empty(event, "kind");
  if (kind == "user") return !base::bool_or(event, "said", false);
  if (kind == "chain") return base::string_view_or_empty(event, "ev") == "step";
  return kind == "resumed" || kind == "loop_run" || kind == "voice_turn" || kind == "screenshot";
}

// Both separators count, so "src/a.cpp" and "src\a.cpp" each give "a.cpp". A path ending in a
// separator, such as "src/", would leave an empty name and is returned whole.
std::string last_component(std::string_view path) {
  const auto slash = path.find_last_of("/\\");
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  return std::string(name.empty() ? path : name);
}

}  // namespace

// The last "LUMO-SAY" line of a reply with a value left after trimming.
std::optional<std::string> say_line(std::string_view reply) {
  std::optional<std::string> said;
  std::size_t start = 0;
  // The bound includes the size itself: an empty reply, or the rest after a final newline, is
  // looked at as one empty line. The step to end + 1 then passes the size and ends the loop.
  while (start <= reply.size()) {
    std::size_t end = reply.find('\n', start);
    if (end == std::string_view::npos) end = reply.size();
    if (auto value = store::match_marker_line(reply.substr(start, end - start), "LUMO-SAY")) {
      const std::string_view trimmed = base::trim(*value);
      // A later blank value does not erase an earlier spoken one.
      if (!trimmed.empty()) said = std::string(trimmed);
    }
    start = end + 1;
  }
  return said;
}

TurnSummary current_turn_summary(const std::vector<Json>& events) {
  std::size_t first = 0;
  // Walks back from the newest event; testing before decrementing keeps the unsigned index from
  // wrapping at zero. With a start at index 4 of 7 events, first becomes 5 and events 5 and 6 are
  // read. If the start is the newest event, nothing is read and the summary stays empty.
  for (std::size_t i = events.size(); i-- > 0;) {
    if (starts_a_turn(events[i])) {
      first = i + 1;
      break;
    }
  }
  TurnSummary summary;
  for (std::size_t i = first; i < events.size(); ++i) {
    const Json& event = events[i];
    if (!event.is_object()) continue;
    const std::string_view kind = base::string_view_or_empty(event, "kind");
    if (kind == "files") {
      auto files = event.find("files");
      if (files == event.end() || !files->is_array()) continue;
      for (const Json& file : *files) {
        if (!file.is_object() || !file.contains("path") || !file["path"].is_string()) continue;
        std::string name = last_component(base::string_view_or_empty(file, "path"));
        // Names are compared after the folder is dropped, so "a/x.cpp" and "b/x.cpp" give one
        // entry, at the place of the first.
        if (std::find(summary.files.begin(), summary.files.end(), name) == summary.files.end())
          summary.files.push_back(std::move(name));
      }
    } else if (kind == "agent" && !base::bool_or(event, "said", false) && event.contains("text") &&
               event["text"].is_string()) {
      // Each later agent text with a spoken line replaces the earlier one; a text without one
      // leaves it standing.
      if (auto said = say_line(base::string_view_or_empty(event, "text")))
        summary.said = base::truncate_ellipsis(*said, 300);
    }
  }
  return summary;
}

std::string stopped_summary(std::string_view label, const std::vector<std::string>& names) {
  const std::size_t count = names.size();
  if (count == 0) return fmt::format("{} is stopped, and it had not changed any files yet", label);
  if (count == 1) return fmt::format("{} is stopped, and before that it had changed 1 file: {}", label, names.front());
  // The minimum keeps the end iterator inside the list when there are only two names. Five names a
  // to e give "5 files, among them a, b, c".
  const auto shown = std::vector<std::string>(names.begin(), names.begin() + std::min<std::size_t>(count, 3));
  if (count <= 3)
    return fmt::format("{} is stopped, and before that it had changed {} files: {}", label, count,
                       fmt::join(shown, ", "));
  return fmt::format("{} is stopped, and before that it had changed {} files, among them {}", label, count,
                     fmt::join(shown, ", "));
}

std::string stop_sentence(std::string_view label, const std::vector<std::string>& names, bool already_finished,
                          const std::vector<std::string>& unsent) {
  // When the turn had already finished, the names are ignored, even if files were changed.
  const std::string sentence = already_finished
                                   ? fmt::format("{} had already finished before the stop, so nothing was cut short", label)
                                   : stopped_summary(label, names);
  return unsent_queue_note(sentence, unsent);
}

std::string stop_relay_text(std::string_view sentence, bool voice_mega, const std::optional<std::string>& language) {
  // Outside the one-voice mode the language argument has no effect.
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
