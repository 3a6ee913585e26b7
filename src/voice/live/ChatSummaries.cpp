/*
 * Turns a chat's stored session, memory and transcript into short texts the voice can say or show.
 * Transcript readers fetch a bounded tail and scan its JSON lines, keeping the last one that
 * matters. The digest combines those pieces with the session's about text, and the update note
 * wraps that digest. Nothing is cached between calls except the compiled pattern, so each text
 * reflects the files as they are at that moment.
 */
#include "voice/live/ChatSummaries.h"

#include "base/Assert.h"
#include "base/JsonTree.h"
#include "base/Regex.h"
#include "base/Text.h"
#include "platform/DataFolder.h"
#include "platform/FileAccess.h"
#include "platform/FileRange.h"
#include "platform/PathText.h"
#include "store/ChatMemory.h"
#include "store/ChatStore.h"
#include "store/Transcript.h"
#include "turn/ChatRelay.h"
#include "voice/live/RouteTargets.h"

#include <nlohmann/json.hpp>

namespace lumo::voice::live {

namespace {

constexpr std::size_t kStatusTailBytes = 16'384;
// Four times the status tail, because a request can lie far behind the agent output that followed
// it.
constexpr std::size_t kRequestTailBytes = 65'536;

// The parsed objects of a transcript tail; pieces that do not parse (a cut first line, a line
// still being written) are skipped.
template <typename Fn>
void each_entry(std::string_view tail, Fn&& fn) {
  for (std::string_view line : base::split(tail, '\n')) {
    auto value = base::parse_json(line);
    if (value && value->is_object()) fn(*value);
  }
}

// The text of the chat's last request: a "user" line's text, or a "handoff" line's marked as
// handed over.
std::optional<std::string> last_request_text(std::string_view tail) {
  std::optional<std::string> last;
  each_entry(tail, [&](const nlohmann::ordered_json& entry) {
    const std::string* kind = base::string_member(entry, "kind");
    const std::string* text = base::string_member(entry, "text");
    if (!kind || !text) return;
    // Each match overwrites the one before, so the last request in the tail wins, whichever of the
    // two kinds it is.
    if (*kind == "user") last = *text;
    if (*kind == "handoff") last = "(handed over from another agent) " + *text;
  });
  return last;
}

// Compiled once on first use and shared afterwards. The match starts at the keyword and ends at
// the first full stop: "SUMMARY: Parser done. Next: add tests. Thanks." gives "Next: add tests."
// The word boundaries keep "Opened" from matching.
const base::Regex& open_work_pattern() {
  static const base::Regex pattern = [] {
    auto compiled =
        base::Regex::compile(R"(\b(Open|Next open work|Still open|Not done|Next)\b[^.]*\.)", base::RegexCase::Insensitive);
    LUMO_ASSERT(compiled.has_value(), "the open-work pattern compiles");
    return std::move(*compiled);
  }();
  return pattern;
}

// The open-work sentence of the memory's first "SUMMARY:" line, cut for the digest.
std::optional<std::string> open_work_sentence(std::string_view memory) {
  for (std::string_view line : base::split(memory, '\n')) {
    if (!line.starts_with("SUMMARY:")) continue;
    auto match = open_work_pattern().search(line);
    // The search ends at the first summary line even when it names no open work; later ones are
    // not tried.
    if (!match) return std::nullopt;
    return base::one_line_cut_plus(match->text(line), 140);
  }
  return std::nullopt;
}

}  // namespace

std::string transcript_tail_bytes(const platform::DataFolder& data, std::string_view folder, std::string_view sid,
                                  std::size_t max_bytes) {
  auto path = store::chat_transcript_path(data, folder, sid);
  if (!path) return {};
  auto file = platform::open_read_retry(*path, data.clock());
  if (!file) return {};
  auto info = platform::open_file_info(*file);
  // When the size can't be read, size and start stay 0 and the whole file is read instead, so the
  // result may then exceed max_bytes.
  const std::uint64_t size = info ? info->size : 0;
  // A file of 20,000 bytes with a limit of 16,384 starts at 3,616; one of 16,384 or fewer starts
  // at 0.
  const std::uint64_t start = size > max_bytes ? size - max_bytes : 0;
  auto bytes = info ? platform::read_file_range(*file, start, size) : file->read_to_end("the transcript");
  if (!bytes) return {};
  // The range can begin inside a multi-byte character, so the bytes are made valid UTF-8 before
  // they are used as text.
  std::string text = base::to_valid_utf8(*bytes);
  if (start == 0) return text;
  // A tail that starts past 0 probably begins mid-line, so everything through its first line feed
  // is dropped. This also drops a whole line if the range happened to start exactly on one.
  std::size_t line_feed = text.find('\n');
  if (line_feed == std::string::npos) return {};
  return text.substr(line_feed + 1);
}

std::string activity_age_phrase(std::uint64_t now_ms, std::uint64_t then_ms) {
  if (then_ms == 0) return "unknown";
  // A time later than now, as after a clock change, gives an age of 0 instead of wrapping around
  // in unsigned arithmetic.
  const std::uint64_t d = now_ms > then_ms ? now_ms - then_ms : 0;
  // Division rounds down: 59 min 59 s gives "59 min ago", 47 h 59 min gives "47 h ago", and
  // exactly 48 h gives "2 days ago".
  if (d < 3'600'000) return std::to_string(d / 60'000) + " min ago";
  if (d < 172'800'000) return std::to_string(d / 3'600'000) + " h ago";
  return std::to_string(d / 86'400'000) + " days ago";
}

std::string chat_status_phrase(const platform::DataFolder& data, const RouterChat& chat, bool working,
                               bool waiting_on_user, std::uint64_t now_ms) {
  // The live flags come first, because the transcript's last line may still describe an earlier
  // turn. They also spare reading the file.
  if (working) return "working";
  if (waiting_on_user) return "waiting on the user";
  std::string last_kind;
  each_entry(transcript_tail_bytes(data, chat.chat.project_folder, chat.chat.sid, kStatusTailBytes),
             [&](const nlohmann::ordered_json& entry) {
               const std::string* kind = base::string_member(entry, "kind");
               // Other kinds are ignored so that they can't hide how the turn ended. A user or
               // agent line does replace an earlier error, so error followed by agent reads as
               // finished.
               if (kind && (*kind == "user" || *kind == "stopped" || *kind == "agent" || *kind == "error"))
                 last_kind = *kind;
             });
  const std::string age = activity_age_phrase(now_ms, chat.last_activity_ms);
  if (last_kind == "error") return "failed " + age;
  if (last_kind == "stopped") return "stopped by the user " + age;
  return "finished " + age;
}

std::string chat_notes_summary(const platform::DataFolder& data, const RouterChat& chat, std::uint64_t now_ms) {
  const snapshot::RouteCandidate& c = chat.chat;
  const auto session = store::load_session(data, c.project_folder, c.sid);
  const std::string memory = store::read_session_memory(data, c.project_folder, c.sid);

  std::string request;
  // The about text is preferred; the larger transcript tail is read only when it is absent or
  // blank.
  if (session && session->about && !base::is_blank(*session->about)) {
    request = base::one_line_cut_plus(*session->about, 160);
  } else if (auto last = last_request_text(transcript_tail_bytes(data, c.project_folder, c.sid, kRequestTailBytes))) {
    request = "last request: " + base::one_line_cut_plus(*last, 100);
  } else {
    request = "no notes yet";
  }

  std::string line = "\u2022 " + chat.router_name + " \u00b7 agent " + c.agent + " \u00b7 " + c.status +
                     ", last activity " + activity_age_phrase(now_ms, chat.last_activity_ms) + " \u00b7 \"" +
                     base::one_line_cut_plus(c.title, 60) + "\" \u2014 " + request;
  if (chat.reason == RouterChat::Reason::Pinned) line += " (pinned)";
  if (auto open = open_work_sentence(memory)) line += " " + *open;
  return line;
}

std::optional<std::string> chat_update_note(const platform::DataFolder& data, const std::vector<RouterChat>& chats,
                                            std::string_view sid, std::uint64_t now_ms) {
  for (const RouterChat& chat : chats) {
    if (chat.chat.sid == sid) return "(Lumo update, not from the user: " + chat_notes_summary(data, chat, now_ms) + ")";
  }
  return std::nullopt;
}

// Tries an exact name first, ignoring ASCII case, and only then the looser name search, so a chat
// named exactly can't lose to a similar one.
nlohmann::ordered_json chat_details_answer(const std::vector<RouterChat>& chats, std::string_view spoken_name,
                                           const ChatCard& card, std::uint64_t now_ms) {
  const std::string_view name = base::trim(spoken_name);
  std::vector<std::string> names;
  for (const RouterChat& chat : chats) names.push_back(chat.router_name);
  const RouterChat* picked = nullptr;
  for (const RouterChat& chat : chats) {
    if (base::equals_ignoring_ascii_case(chat.router_name, name)) {
      picked = &chat;
      break;
    }
  }
  if (!picked) {
    if (auto found = find_chat_by_name(names, name)) {
      // The search returns a name, not a chat, so it is mapped back to the first chat that bears
      // it. The pointer stays valid because the list isn't changed here.
      for (const RouterChat& chat : chats) {
        if (chat.router_name == *found) {
          picked = &chat;
          break;
        }
      }
    }
  }
  nlohmann::ordered_json answer = nlohmann::ordered_json::object();
  if (picked) {
    answer["card"] = card(*picked, now_ms);
    return answer;
  }
  std::string list;
  // The names go into the error so that the voice can offer the real choices.
  for (const std::string& n : names) list += (list.empty() ? "" : ", ") + n;
  answer["error"] = "No chat named " + std::string(name) + ". The chats are: " + list + ".";
  return answer;
}

std::string chat_workspace_label(const platform::DataFolder& data, std::string_view folder, std::string_view sid) {
  return turn::chat_workspace_label(data, folder, store::load_session(data, folder, sid));
}

std::pair<std::string, std::string> chat_speech_labels(const platform::DataFolder& data, std::string_view sid) {
  const std::optional<std::string> folder = store::find_session_in_any_project(data, sid);
  // A chat found in no project is looked up with an empty folder, and its label then stands alone
  // as the full label.
  std::string workspace = chat_workspace_label(data, folder ? *folder : std::string_view{}, sid);
  const std::string name = folder ? platform::path_last_component(*folder) : std::string();
  // Built before the return moves the workspace label away.
  std::string full = name.empty() ? workspace : name + " \u00b7 " + workspace;
  return {std::move(workspace), std::move(full)};
}


}  // namespace lumo::voice::live
