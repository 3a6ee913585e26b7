// A chat's transcript `transcript.jsonl`: one compact JSON entry a line, appended by many writers
// and read whole, from its tail, or filtered to the conversation. Each append is one
// append-mode write of whole lines, so concurrent lines never mix; readers skip lines that do
// not parse (a line still being written among them) and decode bytes that are not UTF-8 lossily.
// Appends keep the chat's `last_activity` and `last_sent` current, under the chat's lock.
//
// Without a chat id the operations work on the project transcript in the project data folder.
#pragma once

#include "platform/Forward.h"
#include "records/Session.h"

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumo::store {

using ChatId = std::optional<std::string_view>;

// The transcript's file name, in a chat's folder and in the project data folder.
inline constexpr std::string_view kTranscriptFile = "transcript.jsonl";
// Where lines cut out of a chat's transcript go, appended, in the chat's folder.
inline constexpr std::string_view kTrimmedTranscriptFile = "transcript.trimmed.jsonl";

// Where the chat's transcript is, without creating its folder (for readers); nullopt when `sid`
// is not a valid chat id or the project has no data folder.
std::optional<std::filesystem::path> chat_transcript_path(const platform::DataFolder& data,
                                                          std::string_view folder, std::string_view sid);

// Every entry, oldest first; empty when there is no file.
std::vector<nlohmann::ordered_json> read_transcript(const platform::DataFolder& data, std::string_view folder,
                                                    ChatId sid);
// The same of a chat of a project already looked up.
std::vector<nlohmann::ordered_json> read_transcript(const platform::ProjectDir& project,
                                                    std::string_view sid);
// The last `n` entries, oldest first, read from the last 64 KiB (the whole file only when those
// hold fewer than `n`).
std::vector<nlohmann::ordered_json> read_transcript_tail(const platform::DataFolder& data,
                                                         std::string_view folder, ChatId sid, std::size_t n);
// The last `n` (kind, trimmed text) pairs of "user" and "agent" entries with some text, oldest
// first, from the last 512 KiB only.
std::vector<std::pair<std::string, std::string>> read_transcript_tail_filtered(
    const platform::DataFolder& data, std::string_view folder, std::string_view sid, std::size_t n);
// The three readers for a transcript already open (the ones above open their chat's file and come
// here).
std::vector<nlohmann::ordered_json> read_transcript(const platform::File& file);
std::vector<nlohmann::ordered_json> read_transcript_tail(const platform::File& file, std::size_t n);
std::vector<std::pair<std::string, std::string>> read_transcript_tail_filtered(const platform::File& file,
                                                                               std::size_t n);

// What a reader of entries' kinds sees of one: whether it is an object, and its "kind" and
// "report_kind" members when they are texts (of a name given twice the later value counts).
struct EntryKinds {
  bool object = false;
  std::optional<std::string> kind;
  std::optional<std::string> report_kind;
};
// The kinds of the entries read_transcript_tail gives for an open transcript, read without a
// tree of each entry: a reader of many chats' tails (the tasks board) wants nothing else.
std::vector<EntryKinds> read_transcript_tail_kinds(const platform::File& file, std::size_t n);

// Gives `visit` the kinds of a chat's transcript's entries, oldest first, read as the tail's kinds
// are, until it answers false: for a question about the whole chat that needs nothing else of its
// entries and is often answered by the first few.
void visit_transcript_kinds(const platform::DataFolder& data, std::string_view folder, std::string_view sid,
                            const std::function<bool(const EntryKinds&)>& visit);

// Whether an entry of this kind ("user", "handoff" or "agent") raises the chat's `last_activity`.
bool raises_activity(std::string_view kind);
// Appends one entry. An object gets "ts": its "spoke_at" when that is a non-negative integer,
// else now (a new key goes last; an existing one keeps its place). A "user", "handoff" or
// "agent" entry raises the chat's `last_activity` to now; `entry_sent_time` raises `last_sent`.
// True when the line was written; failures are otherwise dropped.
bool append_transcript_entry(const platform::DataFolder& data, std::string_view folder, ChatId sid,
                             nlohmann::ordered_json entry);
// The entry of a request a turn is about to send its agent, appended as append_transcript_entry
// appends one, with the chat's record marked "running" in the same save as its raised times and
// before the line: a Lumo that ends before the agent starts leaves a chat that its next start
// finds cut off, not a request that nothing answered. That save does not wait for the storage
// device: the turn's synced save of the record (as the agent starts) follows at once, and the
// agent's start does not wait for a sync of its own.
bool append_turn_request_entry(const platform::DataFolder& data, std::string_view folder,
                               std::string_view sid, nlohmann::ordered_json entry);
// The times a chat's record is raised to (each only when absent or smaller there).
struct ChatTimes {
  std::optional<std::uint64_t> activity;  // `last_activity`
  std::optional<std::uint64_t> sent;      // `last_sent`
};
struct WrittenLines {
  bool written = false;
  ChatTimes times;  // what the lines raise the chat's times to, written or not
};
// An entry written out as text ahead of its stamp, as an agent's turn writes its log: the entry's
// compact object without "ts", and what its stamp and the chat's times take from it. None of
// these is a sent request, so none raises the chat's last sent time.
struct EntryText {
  std::string object;                     // "{...}", with at least one member
  bool activity = false;                  // raises_activity of its kind
  std::optional<std::uint64_t> spoke_at;  // a spoken line's time, which is its "ts"
};
// Appends a chat's entries in one write, each stamped as append_transcript_entry stamps one ("ts"
// after its last member): the end of an agent's turn writes its whole log here. The lines are
// written first, so a slow save of the chat's record never holds them back...
WrittenLines append_transcript_texts(const platform::DataFolder& data, std::string_view folder,
                                     std::string_view sid, std::vector<EntryText> entries);
// ...and the raise of the chat's times, in one locked update that saves only when one moved.
void raise_chat_times(const platform::DataFolder& data, std::string_view folder, std::string_view sid,
                      const ChatTimes& times);
// Appends one entry as append_transcript_entry does, with "ts" always now; gives the byte offset
// where the new line begins.
std::optional<std::uint64_t> append_transcript_line(const platform::DataFolder& data, std::string_view folder,
                                                    std::string_view sid, nlohmann::ordered_json entry);
// The same, giving the line's "ts" instead of its offset.
std::optional<std::uint64_t> append_transcript_line_ts(const platform::DataFolder& data, std::string_view folder,
                                                       std::string_view sid, nlohmann::ordered_json entry);
// Appends the entries as they are (no "ts" added) in one write, then raises the chat's times
// from their "ts". True when the entries were written.
bool append_transcript_note(const platform::DataFolder& data, std::string_view folder, std::string_view sid,
                            const std::vector<nlohmann::ordered_json>& entries);
// Replaces the whole transcript with `entries` (atomically, so readers see the old file or the
// new). True when it was written.
bool rewrite_transcript(const platform::DataFolder& data, std::string_view folder, std::string_view sid,
                        const std::vector<nlohmann::ordered_json>& entries);
bool rewrite_transcript(const platform::ProjectDir& project, std::string_view sid,
                        const std::vector<nlohmann::ordered_json>& entries);

// When an entry counts as sent to the agent: a "handoff" at `fallback`; a "user" entry that is
// not a steer at its "sent_at" (a non-negative integer) or else `fallback`; nothing otherwise.
std::optional<std::uint64_t> entry_sent_time(const nlohmann::ordered_json& entry, std::uint64_t fallback);

// Marks as imported each of the project's chats `sids` (those of its list not imported and with
// an agent session id) that has an agent session id but no transcript file, so that its history
// is taken from the agent. The number marked.
std::size_t check_session_transcripts(const platform::DataFolder& data, std::string_view folder,
                                      const std::vector<std::string>& sids);

// Appends one entry to the project transcript (an object gets "ts" = now): the entries that belong
// to no chat. False when it could not be written.
bool append_project_transcript_entry(const platform::DataFolder& data, std::string_view folder,
                                     nlohmann::ordered_json entry);

}  // namespace lumo::store
