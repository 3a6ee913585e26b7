#include "snapshot/ChatCut.h"

#include "base/JsonLines.h"
#include "base/JsonTree.h"
#include "base/LogFailure.h"
#include "base/Text.h"
#include "base/Thread.h"
#include "platform/AtomicWrite.h"
#include "platform/DataFolder.h"
#include "platform/FileAccess.h"
#include "platform/FileAppend.h"
#include "snapshot/SnapshotGit.h"
#include "store/ChatFolders.h"
#include "store/Transcript.h"
#include "workspace/GitRunner.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <optional>
#include <system_error>
#include <thread>

namespace lumo::snapshot {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

// The member as it stands (null when absent), for entries that copy it unchanged.
Json plan_member(const Json& plan, const char* name) {
  auto it = plan.find(name);
  return it == plan.end() ? Json() : *it;
}

std::vector<std::string> plan_notes(const Json& plan) {
  std::vector<std::string> notes;
  auto it = plan.find("notes");
  if (it == plan.end() || !it->is_array()) return notes;
  for (const auto& note : *it)
    if (note.is_string()) notes.push_back(note.get<std::string>());
  return notes;
}

// Whether an entry of the transcript was written by the restore that keeps `keep`.
bool restore_recorded(const std::vector<Json>& entries, const std::string& keep) {
  for (const auto& entry : entries) {
    const std::string* restore = base::string_member(entry, "restore");
    if (restore && *restore == keep) return true;
  }
  return false;
}

// Whether the line was written.
bool append_entry(const platform::DataFolder& data, const std::string& folder, const std::string& sid,
                  Json entry) {
  return store::append_transcript_entry(data, folder, sid, std::move(entry));
}

// The notes only add to the entry that records the work: the cut holds without them.
void append_notes(const platform::DataFolder& data, const std::string& folder, const std::string& sid,
                  const Json& plan) {
  for (auto& note : plan_notes(plan))
    append_entry(data, folder, sid, Json{{"kind", "note"}, {"text", note}});
}

Error transcript_not_written() {
  return Error("Lumo couldn't write the chat's transcript");
}

// The lines of an `update-ref -z --stdin` transaction that points `to` at `id` and deletes
// `from`: with NUL-ended fields, no name can run into the next command. A name holding a NUL
// (or none at all) leaves the transaction empty, and nothing moves.
std::string move_ref_input(std::string_view to, std::string_view id, std::string_view from) {
  for (std::string_view field : {to, id, from})
    if (field.empty() || field.find('\0') != std::string_view::npos) return "";
  std::string input = "update ";
  input.append(to).push_back('\0');
  input.append(id).push_back('\0');
  input.push_back('\0');
  input += "delete ";
  input.append(from).push_back('\0');
  input.push_back('\0');
  return input;
}

Result<void> undo_or_redo(const Json& plan, bool undo, const GitRunner& git,
                          const platform::DataFolder& data) {
  const std::string folder = base::string_or_empty(plan, "folder");
  const std::string sid = base::string_or_empty(plan, "sid");
  const std::string keep = base::string_or_empty(plan, "keep");
  const std::string held = base::string_or_empty(plan, "held");
  const std::uint64_t n = base::unsigned_member(plan, "n").value_or(0);

  const bool recorded = restore_recorded(store::read_transcript(data, folder, sid), keep);
  // Git moves the ref while the transcript is written; both are done when this returns.
  std::thread moving;
  struct Wait {
    std::thread& thread;
    ~Wait() {
      if (thread.joinable()) thread.join();
    }
  } wait{moving};
  if (undo && !base::string_or_empty(plan, "root").empty()) {
    // The discarded work moves from the restore's keep ref to the redo ref in one transaction:
    // the keep ref goes only with the redo ref holding the snapshot, so the work is never left
    // without a ref. (Without its work tree, git would run wherever this process happens to be.)
    const std::string redo_ref = fmt::format("refs/lumo-redo/{}/{}", sid, n);
    auto move = [&git, root = fs::path(base::string_or_empty(plan, "root")),
                 input = move_ref_input(redo_ref, held, keep)] {
      // Best effort: refs left over are dropped by the next cut.
      (void)run_git_piped_ok(git, root, {}, {}, {"update-ref", "-z", "--stdin"}, input);
    };
    try {
      moving = base::spawn_named("redo-ref", move, git.logger());
    } catch (const std::system_error&) {
      move();
    }
  }
  if (recorded) return {};

  Json entry;
  if (undo) {
    entry = Json{{"kind", "undo"},
                 {"n", n},
                 {"since", plan_member(plan, "since")},
                 {"count", plan_member(plan, "count")},
                 {"redo", held},
                 {"text", fmt::format("Undid turn {}", n)},
                 {"restore", keep}};
  } else {
    entry = Json{{"kind", "redo"}, {"n", n}, {"text", fmt::format("Redid turn {}", n)}, {"restore", keep}};
  }
  if (!append_entry(data, folder, sid, std::move(entry))) return transcript_not_written();
  append_notes(data, folder, sid, plan);
  return {};
}

// The lines of `text` without their line ends, blank lines left out.
std::vector<std::string> non_blank_lines(std::string_view text) {
  std::vector<std::string> lines;
  for (auto line : base::split(text, '\n')) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!base::trim(line).empty()) lines.emplace_back(line);
  }
  return lines;
}

// Cuts the transcript from the first line written at or after `cut_time`: the cut-off lines go
// to the end of the trimmed transcript, the lines before stay. Gives the cut-off lines; none when
// nothing was cut (no such line, or the transcript can't be read or replaced).
std::vector<std::string> cut_transcript(const platform::DataFolder& data, const fs::path& chat, std::uint64_t cut_time) {
  const fs::path transcript = chat / store::kTranscriptFile;
  auto text = platform::read_file_retry(transcript, data.clock());
  if (!text) return {};
  std::vector<std::string> lines = non_blank_lines(*text);
  std::size_t match = lines.size();
  for (std::size_t i = 0; i < lines.size() && match == lines.size(); ++i) {
    auto value = base::parse_json_line(lines[i]);
    if (!value || !value->is_object()) continue;
    auto ts = base::unsigned_member(*value, "ts");
    if (ts && *ts >= cut_time) match = i;
  }
  if (match == lines.size()) return {};

  std::string cut_off;
  for (std::size_t i = match; i < lines.size(); ++i) cut_off += lines[i] + "\n";
  // The archive is a courtesy: the cut goes on without it.
  (void)platform::append_lines_to_file(chat / kTrimmedTranscriptFile, cut_off, platform::Durability::Synced);

  std::string kept;
  for (std::size_t i = 0; i < match; ++i) kept += lines[i] + "\n";
  const fs::path temporary = chat / (std::string(store::kTranscriptFile) + ".tmp");
  if (!platform::write_new_file(temporary, kept)) {
    platform::remove_file_quietly(temporary);
    return {};
  }
  if (!platform::rename_replace_retry(temporary, transcript, data.clock(), data.log())) {
    platform::remove_file_quietly(temporary);
    return {};
  }
  return {lines.begin() + static_cast<std::ptrdiff_t>(match), lines.end()};
}

std::vector<Json> read_checkpoint_lines(const platform::DataFolder& data, const fs::path& chat) {
  auto bytes = platform::read_bytes_retry(chat / kCheckpointsFile, data.clock());
  if (!bytes) return {};
  return base::parse_json_lines(*bytes);
}

// The cut transcript and checkpoints are the revert's record; its entry only tells it.
void revert(const Json& plan, const platform::DataFolder& data) {
  const std::string* folder = base::string_member(plan, "folder");
  const std::string* sid = base::string_member(plan, "sid");
  const std::optional<std::uint64_t> n = base::unsigned_member(plan, "n");
  if (!folder || !sid || !n) return;
  const std::string keep = base::string_or_empty(plan, "keep");
  // Looked up once for the transcript, read once, and the chat's folder.
  const auto project = store::chat_project(data, *folder, *sid);
  if (!project) return;
  const auto transcript = store::read_transcript(*project, *sid);
  if (restore_recorded(transcript, keep)) return;
  auto chat = store::session_dir(*project, *sid);
  if (!chat) return;
  const std::vector<Json> checkpoints = read_checkpoint_lines(data, *chat);

  std::vector<Json> removed;
  const std::uint64_t since = base::unsigned_member(plan, "since").value_or(0);
  if (since != 0) {
    const std::uint64_t cut_time = turn_start_time(transcript, since);
    removed = parse_line_values(cut_transcript(data, *chat, cut_time));
  }
  const bool cleared = std::any_of(removed.begin(), removed.end(), [](const Json& entry) {
    const std::string* kind = base::string_member(entry, "kind");
    return kind && *kind == "cleared";
  });

  std::size_t removed_turns = 0;
  std::string kept;
  for (const auto& checkpoint : checkpoints) {
    auto number = base::unsigned_member(checkpoint, "n");
    if (!number) continue;
    if (*number < *n)
      kept += base::compact_json(checkpoint) + "\n";
    else if (!removed.empty())
      ++removed_turns;
  }
  base::log_failure(
      data.log(), "writing a chat's cut checkpoints",
      platform::write_file_atomic(*chat / kCheckpointsFile, std::move(kept), platform::WriteAccess::Private,
                                  platform::Durability::Synced, data.clock(), data.log()));

  std::string text = fmt::format("Reverted files to checkpoint #{}", *n);
  if (removed_turns != 0)
    text += fmt::format(" and removed {} later turn{} from this chat (the agent's own memory still has them).",
                        removed_turns, removed_turns == 1 ? "" : "s");
  for (const auto& note : plan_notes(plan)) text += " " + note;
  if (cleared)
    append_entry(data, *folder, *sid,
                 Json{{"kind", "cleared"},
                      {"text", "Context cleared — the agent still starts fresh (a revert can't bring its memory back)."}});
  append_entry(data, *folder, *sid, Json{{"kind", "revert"}, {"text", text}, {"restore", keep}});
}

}  // namespace

Result<void> cut_chat_history(const records::JsonValue& value, const GitRunner& git,
                              const platform::DataFolder& data) {
  const Json& plan = value.get();
  if (!plan.is_object()) return {};
  const std::string* kind = base::string_member(plan, "kind");
  if (!kind) return {};
  if (*kind == "undo" || *kind == "redo") return undo_or_redo(plan, *kind == "undo", git, data);
  if (*kind == "revert") revert(plan, data);
  return {};
}

std::uint64_t turn_start_time(const std::vector<Json>& entries, std::uint64_t time) {
  std::uint64_t start = time;
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    const std::optional<std::uint64_t> ts = base::unsigned_member(*it, "ts");
    if (ts && *ts > time) continue;
    const std::string* kind = base::string_member(*it, "kind");
    if (!kind || kind->empty()) return start;
    if (*kind == "user") {
      auto said = it->find("said");
      if (said != it->end() && said->is_boolean() && said->get<bool>()) return start;
      start = ts.value_or(0);
    } else if (*kind == "voice_turn") {
      start = ts.value_or(0);
    } else if (*kind != "setup" && *kind != "usage" && *kind != "handoff" && *kind != "session" &&
               *kind != "agent_pick") {
      return start;
    }
  }
  return start;
}

std::vector<Json> parse_line_values(const std::vector<std::string>& lines) {
  std::vector<Json> values;
  for (const auto& line : lines)
    if (auto value = base::parse_json_line(line)) values.push_back(std::move(*value));
  return values;
}

}  // namespace lumo::snapshot
