/*
 * Carries a chat's pending undos into the agent's own history, then into the chat's transcript and
 * checkpoints. sync_agent_history_cut reduces the undone turns to one PendingCut and hands its cut
 * time to the routine for the chat's agent. The AgentCutOutcome that comes back shapes the log
 * line and the revert note, but does not stop the two files from being rewritten. Codex and
 * OpenCode chats switch to a new session id, while a Claude chat gets a resume point or starts
 * fresh. The functions at the end find Claude's session file and read cut points out of stored
 * text.
 */
#include "harness/histories/AgentHistoryCut.h"

#include "base/DateTime.h"
#include "base/JsonLines.h"
#include "base/JsonTree.h"
#include "base/Log.h"
#include "base/LogFailure.h"
#include "base/Text.h"
#include "harness/accounts/AccountEnv.h"
#include "harness/histories/OpencodeServers.h"
#include "platform/AtomicWrite.h"
#include "platform/DataFolder.h"
#include "platform/FileAccess.h"
#include "platform/FileAppend.h"
#include "platform/ProjectKey.h"
#include "records/HarnessId.h"
#include "records/WorkingAgent.h"
#include "store/ChatFolders.h"
#include "store/ChatSetters.h"
#include "store/ChatStore.h"
#include "store/ChatWorkFolder.h"
#include "store/Transcript.h"
#include "workspace/TurnCheckpoints.h"
#include "workspace/UndoneTurns.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <system_error>

namespace lumo::harness {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using records::HarnessId;

namespace {

// What became of the agent's side of a cut.
struct AgentCutOutcome {
  // Forgotten is the default, so the cut routines report success with a plain `return {}`.
  enum class Kind { Forgotten, Remembered, Failed };
  Kind kind = Kind::Forgotten;
  std::string reason;  // with Failed
};

AgentCutOutcome cut_failed(std::string reason) {
  return {AgentCutOutcome::Kind::Failed, std::move(reason)};
}

// The pending undos seen together: where the cut begins and which transcript lines it takes.
struct PendingCut {
  std::uint64_t cut_time = 0;     // when the earliest undone turn started
  std::uint64_t first_turn = 0;   // the smallest undone turn number
  std::uint64_t last_mark = 0;    // the latest undo or redo entry
  std::size_t count = 0;
};

// `undone` must not be empty, as front() is read unchecked; sync_agent_history_cut returns before
// this call when nothing is pending. Example: turns 3 (since 5000) and 4 (since 8000) with an undo
// entry at 9000 give cut_time 5000, first_turn 3, last_mark 9000 and count 2.
PendingCut pending_cut(const std::vector<Json>& entries, const std::vector<workspace::UndoneTurn>& undone) {
  PendingCut cut;
  cut.count = undone.size();
  cut.cut_time = undone.front().since;
  cut.first_turn = undone.front().n;
  // Takes the minimum of time and number separately, so the order of the undone turns doesn't
  // matter.
  for (const auto& turn : undone) {
    cut.cut_time = std::min(cut.cut_time, turn.since);
    cut.first_turn = std::min(cut.first_turn, turn.n);
  }
  std::optional<std::uint64_t> mark;
  for (const auto& entry : entries) {
    const std::string* kind = base::string_member(entry, "kind");
    if (!kind || (*kind != "undo" && *kind != "redo")) continue;
    if (auto ts = base::unsigned_member(entry, "ts"); ts && (!mark || *ts > *mark)) mark = *ts;
  }
  // When no undo or redo entry carries a usable time, the range shrinks to the cut time itself.
  cut.last_mark = mark.value_or(cut.cut_time);
  return cut;
}

// The lines of a text that hold more than white space, unchanged.
std::vector<std::string> nonblank_lines(std::string_view text) {
  std::vector<std::string> lines;
  for (auto line : base::split_lines(text))
    if (!base::is_blank(line)) lines.emplace_back(line);
  return lines;
}

// Doesn't touch Claude Code's file: it is read for the resume point, and the cut is stored in the
// chat's record. Each failure before update_session leaves that record as it was.
AgentCutOutcome cut_claude_history(const HistoryCutContext& context, std::string_view project_folder,
                                   const records::Session& chat, const fs::path& work_folder,
                                   std::uint64_t cut_time) {
  auto home = context.accounts.harness_home_dir(HarnessId::Claude, chat.account.value_or(""));
  if (!home) return cut_failed("Claude Code's session file wasn't found");
  auto file = find_claude_session_file(*home / "projects", work_folder, *chat.harness_session_id);
  if (!file) return cut_failed("Claude Code's session file wasn't found");
  auto text = platform::read_file_retry(*file, context.data.clock());
  if (!text) return cut_failed("Claude Code's history: " + text.error().message());
  const HistoryPoint point = claude_resume_point(*text, cut_time);
  if (!point.found) return cut_failed("the undone turn isn't in Claude Code's history");
  auto saved = store::update_session(context.data, project_folder, chat.id, [&](records::Session& session) {
    // With an earlier reply the session id stays and only the resume point is set. Without one
    // there is nothing to resume after, so the id is cleared.
    if (point.id) {
      session.claude_resume_at = *point.id;
    } else {
      // Has to come before the reset, while the session still holds the id that is to be kept.
      store::keep_prior_agent_id(session);
      session.harness_session_id.reset();
      session.claude_resume_at = "fresh";
    }
    return store::Save::Yes;
  });
  if (!saved) return cut_failed("no such chat");
  return {};
}

// The chat is pointed at the copy only once the fork has succeeded; on a failure it keeps its
// present thread id, and the reason goes back to the caller.
AgentCutOutcome cut_codex_history(const HistoryCutContext& context, std::string_view project_folder,
                                  const records::Session& chat, const fs::path& work_folder,
                                  std::uint64_t cut_time) {
  auto home = context.accounts.harness_home_dir(HarnessId::Codex, chat.account.value_or(""));
  auto file = home ? find_codex_rollout(*home / "sessions", *chat.harness_session_id) : std::nullopt;
  if (!file) return cut_failed("Codex's session file wasn't found");
  auto text = platform::read_file_retry(*file, context.data.clock());
  if (!text) return cut_failed(text.error().message());
  const HistoryPoint point = codex_turn_before(*text, cut_time);
  if (!point.found) return cut_failed("the undone turn isn't in Codex's history");
  // Stays empty when the cut lies before the thread's first turn. No server is asked then, and the
  // call below clears the chat's session id, leaving no thread to go on from.
  std::optional<std::string> copy;
  if (point.id) {
    const platform::EnvPairs env = context.accounts.account_agent_env("codex", chat.account);
    auto forked = fork_codex_thread(context, work_folder, env, *chat.harness_session_id, *point.id);
    if (!forked) return cut_failed(forked.error().message());
    copy = std::move(*forked);
  }
  set_agent_session_id(context.data, project_folder, chat.id, std::move(copy));
  return {};
}

AgentCutOutcome cut_opencode(const HistoryCutContext& context, std::string_view project_folder,
                             const records::Session& chat, const fs::path& work_folder, std::uint64_t cut_time) {
  const platform::EnvPairs env = context.accounts.account_agent_env("opencode", chat.account);
  auto copy = cut_opencode_history(context, work_folder, env, *chat.harness_session_id, cut_time);
  if (!copy) return cut_failed(copy.error().message());
  // The result may hold no id, which is still a success: the chat's session id is then cleared, as
  // in the Codex case.
  set_agent_session_id(context.data, project_folder, chat.id, std::move(*copy));
  return {};
}

AgentCutOutcome cut_agent_history(const HistoryCutContext& context, std::string_view project_folder,
                                  const records::Session& chat, std::uint64_t cut_time) {
  auto agent = records::parse_harness_id(chat.harness);
  if (!agent) return cut_failed("unknown agent");
  // An agent without a session has nothing to forget, so this counts as Forgotten and not as a
  // failure.
  if (!chat.harness_session_id) return {};
  const fs::path work_folder = store::chat_work_folder(context.data, project_folder, chat);
  switch (*agent) {
    case HarnessId::Claude:
      return cut_claude_history(context, project_folder, chat, work_folder, cut_time);
    case HarnessId::Codex:
      return cut_codex_history(context, project_folder, chat, work_folder, cut_time);
    case HarnessId::OpenCode:
      return cut_opencode(context, project_folder, chat, work_folder, cut_time);
    // The agents without a cut routine end here; the revert note then says that they still
    // remember the turns.
    default:
      return {AgentCutOutcome::Kind::Remembered, {}};
  }
}

// The wording follows the count: 1 gives "the undone turn" and "it", 3 gives "3 undone turns" and
// "them". Failed leaves the switch for the last return, whose text also covers the case that the
// agent still remembers.
std::string cut_note(const AgentCutOutcome& outcome, std::string_view agent, std::size_t count) {
  const std::string removed = count == 1 ? std::string("the undone turn") : fmt::format("{} undone turns", count);
  const std::string_view pronoun = count == 1 ? "it" : "them";
  switch (outcome.kind) {
    case AgentCutOutcome::Kind::Forgotten:
      return fmt::format("Removed {} from this chat — {} won't remember {}.", removed, agent, pronoun);
    case AgentCutOutcome::Kind::Remembered:
      return fmt::format("Removed {} from this chat — {} still remembers {}.", removed, agent, pronoun);
    case AgentCutOutcome::Kind::Failed:
      break;
  }
  return fmt::format("Removed {} from this chat — {} couldn't be made to forget {}, so it may still remember.",
                     removed, agent, pronoun);
}

// Moves the transcript lines from the cut time to the last mark into the trimmed transcript and
// puts the revert entry where the first of them stood. Lines that don't parse or carry no time
// stay, and so does every line after the last undo or redo entry (the next turn's request, written
// before the cut, can carry the mark's own millisecond); nothing changes when no line lies in the
// range.
void cut_transcript_lines(const platform::DataFolder& data, const fs::path& chat_folder, const PendingCut& cut,
                          const Json& revert) {
  const fs::path transcript = chat_folder / store::kTranscriptFile;
  auto text = platform::read_file_retry(transcript, data.clock());
  if (!text) return;
  std::vector<std::string> lines = nonblank_lines(*text);
  // Runs parallel to `lines`, with an empty entry for a line that has no usable time, so both take
  // the same index.
  std::vector<std::optional<std::uint64_t>> times;
  std::size_t after_marks = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    auto value = base::parse_json_line(lines[i]);
    times.push_back(value ? base::unsigned_member(*value, "ts") : std::nullopt);
    const std::string* kind = value ? base::string_member(*value, "kind") : nullptr;
    // One past the last undo or redo line, whatever its time. It stays 0 when there is none, and
    // then no line is in range.
    if (kind && (*kind == "undo" || *kind == "redo")) after_marks = i + 1;
  }
  auto in_range = [&](std::size_t i) {
    // Position and time must both fit. With lines at 100, 200, 300 (undo) and 300 (next request),
    // a cut time of 200 and a mark of 300, after_marks is 3: the second and third lines go, and
    // the fourth stays although its time matches.
    return i < after_marks && times[i] && *times[i] >= cut.cut_time && *times[i] <= cut.last_mark;
  };
  std::vector<std::string> kept;
  std::string removed;
  bool placed = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string& line = lines[i];
    if (!in_range(i)) {
      kept.push_back(std::move(line));
      continue;
    }
    // Only the first removed line leaves the revert entry in its place, so several undone turns
    // share one entry.
    if (!placed) kept.push_back(base::compact_json(revert));
    placed = true;
    removed += line + "\n";
  }
  // Returning here leaves both files unwritten. Past this point the removed lines are appended to
  // the trimmed file first and the transcript is replaced second, so a stop between the two leaves
  // them in both files instead of in neither.
  if (!placed) return;
  // The trimmed lines are kept for the record only: the cut goes on when they can't be written.
  (void)platform::append_lines_to_file(chat_folder / store::kTrimmedTranscriptFile, removed,
                                       platform::Durability::Synced);
  std::string joined;
  for (const auto& line : kept) joined += line + "\n";
  base::log_failure(data.log(), "writing a chat's cut transcript",
                    platform::write_file_atomic(transcript, std::move(joined), platform::WriteAccess::Private,
                                                platform::Durability::Synced, data.clock(), data.log()));
}

}  // namespace

void prepare_agent_history_cut(const HistoryCutContext& context, std::string_view project_folder,
                               std::string_view sid) {
  if (!context.opencode_servers) return;
  auto chat = store::load_session(context.data, project_folder, sid);
  // An agent name that doesn't parse gives an empty optional, which also differs from OpenCode and
  // so ends here.
  if (!chat || records::parse_harness_id(chat->harness) != HarnessId::OpenCode || !chat->harness_session_id) return;
  // Work folder and environment are worked out the same way as for the later cut, so the server
  // started now fits that request.
  context.opencode_servers->start_ahead(store::chat_work_folder(context.data, project_folder, *chat),
                                        context.accounts.account_agent_env("opencode", chat->account));
}

void sync_agent_history_cut(const HistoryCutContext& context, std::string_view project_folder,
                            std::string_view sid) {
  const platform::DataFolder& data = context.data;
  const std::vector<Json> entries = store::read_transcript(data, project_folder, sid);
  const std::vector<workspace::UndoneTurn> undone = workspace::undone_turns(entries);
  // The usual way out when nothing was undone, before the chat is loaded or a file is written.
  if (undone.empty()) return;
  const PendingCut cut = pending_cut(entries, undone);
  auto chat = store::load_session(data, project_folder, sid);
  if (!chat) return;

  // Runs while the transcript still holds the undone turns. A failure is logged and told in the
  // note, and the steps below go on regardless.
  const AgentCutOutcome outcome = cut_agent_history(context, project_folder, *chat, cut.cut_time);
  const std::string agent = records::agent_display_name(chat->harness);
  if (outcome.kind == AgentCutOutcome::Kind::Failed)
    data.log().line(fmt::format("[lumo] undo: couldn't cut {}'s history: {}", agent, outcome.reason));

  // Carries the cut time and not the present time, so the entry's time fits the place in the
  // transcript where the removed lines began.
  const Json revert = {{"kind", "revert"}, {"text", cut_note(outcome, agent, cut.count)}, {"ts", cut.cut_time}};
  auto chat_folder = store::session_dir(data, project_folder, sid);
  if (chat_folder) cut_transcript_lines(data, *chat_folder, cut, revert);

  const std::vector<Json> checkpoints = workspace::read_checkpoints(data, project_folder, sid);
  if (!chat_folder) return;
  std::string kept;
  // With first_turn 3, the records of turns 1 and 2 are written back, and those from 3 on are gone
  // from the file.
  for (const auto& line : checkpoints_before_turn(checkpoints, cut.first_turn)) kept += line + "\n";
  base::log_failure(data.log(), "writing a chat's cut checkpoints",
                    platform::write_file_atomic(*chat_folder / workspace::kCheckpointsFileName,
                                                std::move(kept), platform::WriteAccess::Private,
                                                platform::Durability::Synced, data.clock(), data.log()));
}

void set_agent_session_id(const platform::DataFolder& data, std::string_view project_folder, std::string_view sid,
                          std::optional<std::string> id) {
  // A chat deleted meanwhile has nothing to update.
  (void)store::update_session(data, project_folder, sid, [&](records::Session& session) {
    // Setting the id that the chat already has adds nothing to its prior ids. The comparison and
    // the keeping need the old value, so both come before the assignment, which moves `id` away.
    if (session.harness_session_id != id) store::keep_prior_agent_id(session);
    session.harness_session_id = std::move(id);
    return store::Save::Yes;
  });
}

// Works on UTF-8 bytes: the lead byte of a longer character gives the "-" and its continuation
// bytes are skipped. "/srv/café_1" becomes "-srv-caf--1", with one "-" for the é and one for the
// underscore.
std::string plain_folder_key(std::string_view path) {
  std::string key;
  key.reserve(path.size());
  for (const char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte & 0xC0) == 0x80) continue;  // the rest of a character already turned into "-"
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || base::is_ascii_digit(c);
    key += keep ? c : '-';
  }
  return key;
}

std::optional<fs::path> find_claude_session_file(const fs::path& projects, const fs::path& work_folder,
                                                 std::string_view session_id) {
  const std::string name = std::string(session_id) + ".jsonl";
  auto is_file = [](const fs::path& path) {
    std::error_code ec;
    // The error_code overload turns a missing or unreadable path into false instead of an
    // exception.
    return fs::is_regular_file(path, ec);
  };
  auto canonical = platform::canonical_path(work_folder);
  // The canonical path is preferred, so a work folder reached through a symbolic link is looked up
  // under its real location; the path as given is used when it can't be resolved.
  std::vector<std::string> keys{plain_folder_key(canonical ? canonical->string() : work_folder.string())};
  if (auto key = platform::claude_project_key(work_folder.string())) keys.push_back(*key);
  for (const auto& key : keys)
    if (is_file(projects / key / name)) return projects / key / name;
  std::error_code ec;
  // The fallback looks one level down in each project folder and takes the first match in
  // directory order. A missing `projects` folder or an error during the walk ends the loop without
  // throwing.
  for (fs::directory_iterator it(projects, ec), end; !ec && it != end; it.increment(ec))
    if (is_file(it->path() / name)) return it->path() / name;
  return std::nullopt;
}

// Reads in file order and remembers the latest reply until the user's message at or after `time`
// turns up. Example: reply a1, a user message at 5000, reply a2; with time 5000 the result is a1.
// If that user message comes before any reply, the point is found but has no id.
HistoryPoint claude_resume_point(std::string_view session_text, std::uint64_t time) {
  std::optional<std::string> last_reply;
  for (auto line : base::split_lines(session_text)) {
    auto value = base::parse_json_line(line);
    if (!value || !value->is_object()) continue;
    // Side chain lines are passed over before the type is looked at, so their replies can't become
    // the resume point.
    if (auto side = value->find("isSidechain"); side != value->end() && *side == true) continue;
    const std::string* type = base::string_member(*value, "type");
    if (!type) continue;
    if (*type == "assistant") {
      if (const std::string* uuid = base::string_member(*value, "uuid")) last_reply = *uuid;
      continue;
    }
    if (*type != "user") continue;
    if (auto meta = value->find("isMeta"); meta != value->end() && *meta == true) continue;
    const Json* content = base::find_member_at(*value, {"message", "content"});
    bool own_words = false;
    if (content && content->is_string()) {
      own_words = true;
    } else if (content && content->is_array()) {
      // Tool results are also stored as user lines, so one such part rules the line out as the
      // user's own words. An empty array passes, since none_of is true for it.
      own_words = std::none_of(content->begin(), content->end(), [](const Json& part) {
        const std::string* part_type = base::string_member(part, "type");
        return part_type && *part_type == "tool_result";
      });
    }
    if (!own_words) continue;
    const std::string* stamp = base::string_member(*value, "timestamp");
    auto at = stamp ? base::parse_iso_datetime_ms(*stamp) : std::nullopt;
    // A line without a readable timestamp can't mark the cut, and the search goes on to the next
    // user message.
    if (at && *at >= time) return HistoryPoint{true, last_reply};
  }
  return {};
}

std::vector<std::string> checkpoints_before_turn(const std::vector<Json>& records, std::uint64_t n) {
  std::vector<std::string> kept;
  for (const auto& record : records) {
    auto number = base::unsigned_member(record, "n");
    // A record without an unsigned "n" can't be placed before the turn and is dropped along with
    // the later ones.
    if (number && *number < n) kept.push_back(base::compact_json(record));
  }
  return kept;
}

}  // namespace lumo::harness
