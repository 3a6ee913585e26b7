// Small routines the live session's reader and the voice tools share: the user's words among a
// voice's note lines, the relay's "no audio" mark, the reply measurement's analytics properties
// and the match of a spoken project name against the listed ones.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace lumo::voice::live {

struct ReplyTiming;

// The user's words of the note lines, newest first: for each line that begins "User: ", the rest
// of it. Walks back one line per `next()`, so a caller that wants only the latest reads one.
class LastUserLines {
 public:
  explicit LastUserLines(std::span<const std::string> lines) : m_lines(lines), m_left(lines.size()) {}
  std::optional<std::string> next();

 private:
  std::span<const std::string> m_lines;
  std::size_t m_left;
};

inline LastUserLines last_user_lines(std::span<const std::string> lines) {
  return LastUserLines(lines);
}

// The user's newest words of the note lines, trimmed; none when no line begins "User: " or the
// newest such line says nothing.
std::optional<std::string> last_user_words(std::span<const std::string> lines);

// True exactly when `value` is an object whose "audio" member is the boolean false.
bool audio_member_false(const nlohmann::ordered_json& value);

// The properties of one reply's analytics ("audio", "first_audio_ms", "reply_ms", "audio_s",
// "interrupted", "relay"), taken once: the measurement's start is exchanged with 0, and a
// measurement that was not running gives none.
std::optional<nlohmann::ordered_json> reply_timing_props(ReplyTiming& timing, bool interrupted, bool relay);

// A spoken project name against the listed names (trimmed; "unnamed" and the names compared
// ignoring ASCII case).
struct ListedName {
  enum class Kind { Absent, Unnamed, Found, NotFound };
  Kind kind = Kind::Absent;
  std::string name;  // the listed name, for Found
  bool operator==(const ListedName&) const = default;
};
ListedName match_listed_name(std::span<const std::string> listed, const std::optional<std::string>& spoken);

}  // namespace lumo::voice::live
