#include "voice/routing/StartOfDayNote.h"

#include "voice/logs/VoiceLogRead.h"

#include "base/JsonLines.h"
#include "base/JsonTree.h"
#include "base/Text.h"
#include "platform/DataFolder.h"
#include "platform/FileAccess.h"
#include "platform/VoiceLog.h"
#include "turn/StopSummary.h"
#include "voice/routing/ChatLabels.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <system_error>

namespace lumo::voice::routing {

namespace {

using Json = nlohmann::ordered_json;

constexpr std::size_t kStopTailBytes = 262144;
constexpr std::size_t kReplyTailBytes = 131072;
constexpr std::size_t kLastConversationRows = 12;

std::optional<std::string_view> text_of(const Json& row, std::string_view key) {
  const std::string* text = base::string_member(row, key);
  return text ? std::optional<std::string_view>(*text) : std::nullopt;
}

struct UtcTime {
  std::chrono::year_month_day day;
  long long hours = 0;
  long long minutes = 0;
};

UtcTime utc_of(std::uint64_t unix_ms) {
  using namespace std::chrono;
  const auto ms = milliseconds(static_cast<long long>(unix_ms / 1000 * 1000));
  const sys_days day = floor<days>(sys_time<milliseconds>(ms));
  const auto rest = duration_cast<minutes>(sys_time<milliseconds>(ms) - day).count();
  return {year_month_day(day), rest / 60, rest % 60};
}

// "2026-12-15 09:05".
std::string utc_date_time(std::uint64_t unix_ms) {
  const UtcTime t = utc_of(unix_ms);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}", static_cast<int>(t.day.year()),
                     static_cast<unsigned>(t.day.month()), static_cast<unsigned>(t.day.day()), t.hours, t.minutes);
}

// "09:05 UTC".
std::string utc_time_of_day(std::uint64_t unix_ms) {
  const UtcTime t = utc_of(unix_ms);
  return fmt::format("{:02}:{:02} UTC", t.hours, t.minutes);
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (const std::string& part : parts) {
    if (!out.empty()) out += separator;
    out += part;
  }
  return out;
}

// "a", "a and b", "a, b and c".
std::string spoken_list(const std::vector<std::string>& names) {
  if (names.size() < 2) return names.empty() ? std::string() : names.front();
  std::vector<std::string> head(names.begin(), names.end() - 1);
  return joined(head, ", ") + " and " + names.back();
}

struct StoppedChat {
  std::string workspace;
  std::string title;
  std::optional<std::string> last_words;
  std::uint64_t at = 0;
  std::vector<std::string> files;
};

// The chat's stop, when the last of its request, stop, reply and error lines is a stop made after
// the user last talked.
std::optional<StoppedChat> stopped_chat(const platform::DataFolder& data, const live::RouterChat& chat,
                                        std::uint64_t last_user_ms) {
  // The tail is read and parsed once, for its last line and the stopped turn's summary.
  const std::vector<Json> events = base::parse_json_lines(
      live::transcript_tail_bytes(data, chat.chat.project_folder, chat.chat.sid, kStopTailBytes));
  const Json* last = nullptr;
  for (const Json& event : events) {
    const std::optional<std::string_view> kind = text_of(event, "kind");
    if (kind && (*kind == "user" || *kind == "stopped" || *kind == "agent" || *kind == "error")) last = &event;
  }
  if (!last || text_of(*last, "kind") != std::optional<std::string_view>("stopped")) return std::nullopt;
  const std::optional<std::uint64_t> at = base::unsigned_member(*last, "ts");
  if (!at || *at <= last_user_ms) return std::nullopt;
  turn::TurnSummary summary = turn::current_turn_summary(events);
  return StoppedChat{chat.chat.workspace, chat.chat.title, std::move(summary.said), *at, std::move(summary.files)};
}

std::string stopped_block(const std::vector<StoppedChat>& stopped) {
  if (stopped.empty()) return {};
  std::vector<std::string> names;
  std::vector<std::string> lines;
  for (const StoppedChat& chat : stopped) {
    if (std::find(names.begin(), names.end(), chat.workspace) == names.end()) names.push_back(chat.workspace);
    std::string line = "• " + chat.workspace + " \"" + one_line_cut(chat.title, 60) + "\" — stopped by the user " +
                       utc_time_of_day(chat.at);
    if (chat.last_words) line += " while it was: \"" + one_line_cut(*chat.last_words, 300) + "\"";
    line += "; ";
    line += chat.files.empty() ? std::string("it had not changed any files yet")
                               : "it had changed: " + joined(chat.files, ", ");
    line += ".";
    lines.push_back(std::move(line));
  }
  return "\n\nSTOPPED BY THE USER (the user stopped these themselves before leaving — not news. In the greeting, "
         "after any news, say only, as their own earlier action: \"you'd stopped " +
         spoken_list(names) +
         " earlier\" — exactly these chats, nothing more; the details below only if the user asks what it was "
         "doing):\n" +
         joined(lines, "\n");
}

}  // namespace

std::optional<SpokenReply> last_spoken_reply(const platform::DataFolder& data, const live::RouterChat& chat) {
  const std::string tail = live::transcript_tail_bytes(data, chat.chat.project_folder, chat.chat.sid, kReplyTailBytes);
  std::optional<SpokenReply> found;
  for (std::string_view line : base::split_lines(tail)) {
    std::optional<Json> event = base::parse_json_line(line);
    if (!event || text_of(*event, "kind") != std::optional<std::string_view>("agent")) continue;
    const std::optional<std::uint64_t> ts = base::unsigned_member(*event, "ts");
    const std::optional<std::string_view> text = text_of(*event, "text");
    if (!ts || !text) continue;
    if (std::optional<std::string> spoken = turn::say_line(*text)) found = SpokenReply{*ts, std::move(*spoken)};
  }
  return found;
}

std::vector<Json> recent_voice_log_rows(const platform::DataFolder& data, std::size_t days) {
  std::vector<Json> rows;
  Json recent = recent_voice_log(data, std::nullopt, days);
  for (Json& row : recent["rows"]) rows.push_back(std::move(row));
  return rows;
}

std::string start_of_day_note(const StartOfDayParts& parts) {
  const std::vector<live::RouterChat>& candidates = parts.candidates;
  std::vector<std::string> digest;
  for (const live::RouterChat& chat : candidates) digest.push_back(live::chat_notes_summary(parts.data, chat, parts.now_ms));

  std::uint64_t last_user_ms = 0;
  for (const Json& row : parts.voice_log_rows)
    if (text_of(row, "role") == std::optional<std::string_view>("user"))
      if (const std::optional<std::uint64_t> ts = base::unsigned_member(row, "ts"))
        last_user_ms = std::max(last_user_ms, *ts);

  std::vector<StoppedChat> stopped;
  std::vector<std::string> stopped_names;
  for (const live::RouterChat& chat : candidates) {
    if (std::optional<StoppedChat> stop = stopped_chat(parts.data, chat, last_user_ms)) {
      stopped.push_back(std::move(*stop));
      stopped_names.push_back(chat.router_name);
    }
  }

  std::vector<std::string> unreported;
  for (const live::RouterChat& chat : candidates) {
    if (std::find(stopped_names.begin(), stopped_names.end(), chat.router_name) != stopped_names.end()) continue;
    const std::optional<SpokenReply> reply = last_spoken_reply(parts.data, chat);
    if (!reply || reply->ts <= last_user_ms) continue;
    unreported.push_back("• " + chat.router_name + " \"" + one_line_cut(chat.chat.title, 50) +
                         "\" finished — the voice never told the user: " + one_line_cut(reply->line, 300));
  }

  const std::string_view waiting = base::trim(parts.waiting);

  std::vector<const Json*> spoken;
  for (const Json& row : parts.voice_log_rows) {
    const std::optional<std::string_view> role = text_of(row, "role");
    if (role && (*role == "request" || *role == "user" || *role == "lumo")) spoken.push_back(&row);
  }
  std::string when = "never";
  if (!spoken.empty())
    if (const std::optional<std::uint64_t> ts = base::unsigned_member(*spoken.back(), "ts")) when = utc_date_time(*ts);
  std::vector<std::string> conversation;
  for (std::size_t at = spoken.size() > kLastConversationRows ? spoken.size() - kLastConversationRows : 0;
       at < spoken.size(); ++at) {
    const Json& row = *spoken[at];
    std::string line = "[" + utc_date_time(base::unsigned_member(row, "ts").value_or(0)) + "] " +
                       std::string(text_of(row, "role").value_or(""));
    if (const std::optional<std::string_view> target = text_of(row, "target")) line += " → " + std::string(*target);
    line += ": " + one_line_cut(text_of(row, "text").value_or(""), 220);
    conversation.push_back(std::move(line));
  }

  return "(Lumo, start of the day — for your awareness, don't read it out. The user last talked to you on " + when +
         " UTC. The lines below are PAST notes and may be in any language: they do not set the language of today's "
         "conversation — answer in the language the user speaks NOW.)" +
         "\n\nTHE CHATS (digest):\n" + (digest.empty() ? std::string("(no chats yet)") : joined(digest, "\n")) +
         "\n\nYOUR LAST CONVERSATION WITH THE USER (Voice log):\n" +
         (conversation.empty() ? std::string("(none)") : joined(conversation, "\n")) +
         "\n\nSINCE THE USER LEFT:\n" + (unreported.empty() ? std::string("(nothing)") : joined(unreported, "\n")) +
         stopped_block(stopped) + "\n\nWAITING ON THE USER (agent questions, reviews): " +
         (waiting.empty() ? std::string("nothing") : std::string(waiting));
}

}  // namespace lumo::voice::routing
