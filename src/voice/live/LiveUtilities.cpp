/*
 * Reads the user's newest words from note lines by walking them backwards, turns one reply's
 * measured times and byte count into analytics properties, and matches a spoken name against a
 * list. Missing input gives an empty result rather than an error.
 */
#include "voice/live/LiveUtilities.h"

#include "base/Text.h"
#include "voice/live/VoiceContext.h"

#include <nlohmann/json.hpp>

#include <cmath>

namespace lumo::voice::live {

namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view kUserPrefix = "User: ";
constexpr double kReplyBytesPerSecond = 48000.0;  // 16-bit mono at 24 kHz

// Gives 0 when the end lies before the start, since the unsigned difference would otherwise wrap
// to a huge number.
std::uint64_t elapsed_between(std::uint64_t from, std::uint64_t to) {
  return to > from ? to - from : 0;
}

}  // namespace

std::optional<std::string> LastUserLines::next() {
  while (m_left > 0) {
    // m_left counts the lines not yet looked at, so it is lowered before it serves as an index.
    const std::string& line = m_lines[--m_left];
    if (line.starts_with(kUserPrefix)) return line.substr(kUserPrefix.size());
  }
  return std::nullopt;
}

// Asks for one line only: when the newest user line is blank the result is none, and older lines
// are not tried.
std::optional<std::string> last_user_words(std::span<const std::string> lines) {
  const std::optional<std::string> line = last_user_lines(lines).next();
  if (!line) return std::nullopt;
  const std::string_view words = base::trim(*line);
  if (words.empty()) return std::nullopt;
  return std::string(words);
}

bool audio_member_false(const Json& value) {
  if (!value.is_object()) return false;
  const auto found = value.find("audio");
  return found != value.end() && found->is_boolean() && !found->get<bool>();
}

std::optional<Json> reply_timing_props(ReplyTiming& timing, bool interrupted, bool relay) {
  // Exchanging the start with 0 lets one caller alone take a measurement, even when two ask at
  // once.
  const std::uint64_t start = timing.start_ms.exchange(0);
  if (start == 0) return std::nullopt;
  const std::uint64_t first = timing.first_audio_ms.load();
  const std::uint64_t last = timing.last_audio_ms.load();
  const double seconds = static_cast<double>(timing.audio_bytes.load()) / kReplyBytesPerSecond;
  Json props = Json::object();
  props["audio"] = first != 0;
  props["first_audio_ms"] = first != 0 ? Json(elapsed_between(start, first)) : Json(nullptr);
  props["reply_ms"] = first != 0 ? Json(elapsed_between(first, last)) : Json(nullptr);
  // Rounded to a tenth of a second: 100000 bytes are 2.083 s and give 2.1.
  props["audio_s"] = std::round(seconds * 10.0) / 10.0;
  props["interrupted"] = interrupted;
  props["relay"] = relay;
  return props;
}

ListedName match_listed_name(std::span<const std::string> listed, const std::optional<std::string>& spoken) {
  if (!spoken) return {};
  const std::string_view name = base::trim(*spoken);
  if (base::equals_ignoring_ascii_case(name, "unnamed")) return {ListedName::Kind::Unnamed, {}};
  for (const std::string& candidate : listed)
    if (base::equals_ignoring_ascii_case(candidate, name)) return {ListedName::Kind::Found, candidate};
  return {ListedName::Kind::NotFound, {}};
}

}  // namespace lumo::voice::live
