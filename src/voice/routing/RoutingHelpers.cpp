/*
 * Turns stored task and transcript JSON into plain values for the routing code and tells content
 * words from filler. The functions share no state, and unusable input gives an empty optional.
 * last_agent_reply reads the end of a chat's transcript and leaves the parsing to
 * last_agent_reply_in, which works on any text.
 */
#include "voice/routing/RoutingHelpers.h"

#include "base/JsonTree.h"
#include "base/Text.h"
#include "platform/DataFolder.h"
#include "platform/FileAccess.h"
#include "platform/FileRange.h"
#include "store/ReplyMarkers.h"
#include "store/Transcript.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>

namespace lumo::voice::routing {

namespace {

using Json = nlohmann::ordered_json;

constexpr std::uint64_t kLastReplyTailBytes = 131072;

// Lower case only and compared exactly, so is_content_word counts "The" as a content word.
constexpr std::array<std::string_view, 14> kFillerWords = {"a",     "an",    "my",     "the",    "our",
                                                           "one",   "this",  "that",   "file",   "class",
                                                           "named", "method", "called", "function"};

}  // namespace

// {"title": "Fix login", "status": "done"} gives "Fix login ✓"; an unknown or missing status adds
// no mark. "content" is read only when "title" is absent, not when it is unusable.
std::optional<std::string> task_line_with_mark(const Json& task) {
  if (!task.is_object()) return std::nullopt;
  auto member = task.find("title");
  if (member == task.end()) member = task.find("content");
  if (member == task.end() || !member->is_string()) return std::nullopt;
  std::string line(base::trim(member->get_ref<const std::string&>()));
  if (line.empty()) return std::nullopt;
  if (const std::string* status = base::string_member(task, "status")) {
    if (*status == "done" || *status == "completed") line += " \u2713";
    else if (*status == "started" || *status == "in_progress") line += " \u2190 now";
  }
  return line;
}

bool is_content_word(std::string_view word) {
  return std::find(kFillerWords.begin(), kFillerWords.end(), word) == kFillerWords.end();
}

std::optional<LastAgentReply> last_agent_reply_in(std::string_view tail) {
  std::optional<LastAgentReply> last;
  for (std::string_view line : base::split_lines(tail)) {
    auto value = base::parse_json(line);
    // A tail usually starts in the middle of a line; that fragment fails to parse and is skipped
    // like any other bad line.
    if (!value || !value->is_object()) continue;
    const std::string* kind = base::string_member(*value, "kind");
    const std::string* text = base::string_member(*value, "text");
    std::optional<std::uint64_t> ts = base::unsigned_member(*value, "ts");
    if (!kind || *kind != "agent" || !text || !ts) continue;
    // Overwritten by each later match, so the last reply in file order wins, whatever its time.
    last = LastAgentReply{store::parse_reply_markers(*text).text, *ts};
  }
  return last;
}

std::optional<LastAgentReply> last_agent_reply(const platform::DataFolder& data, std::string_view folder,
                                               std::string_view sid) {
  auto path = store::chat_transcript_path(data, folder, sid);
  if (!path) return std::nullopt;
  auto file = platform::open_read_retry(*path, data.clock());
  if (!file) return std::nullopt;
  auto info = platform::open_file_info(*file);
  if (!info) return std::nullopt;
  // A file of 200,000 bytes is read from 68,928; a shorter one than the limit from 0, where the
  // subtraction would wrap.
  const std::uint64_t from = info->size > kLastReplyTailBytes ? info->size - kLastReplyTailBytes : 0;
  auto tail = platform::read_file_range(*file, from, info->size);
  if (!tail) return std::nullopt;
  // The cut may fall inside a multi-byte character, so the text is made valid before parsing.
  return last_agent_reply_in(base::to_valid_utf8(*tail));
}

}  // namespace lumo::voice::routing
