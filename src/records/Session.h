// The chat record: `session.json` in a chat's folder, the compact text the front end receives
// for a chat, and the list bodies of the chat commands.
#pragma once

#include "base/Result.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::base {
class JsonReader;
class JsonWriter;
}  // namespace lumo::base

namespace lumo::records {

// The default "status" of a chat whose record has none.
constexpr std::string_view default_session_status() {
  return "idle";
}
// The default "permission_mode" of a chat whose record has none.
constexpr std::string_view default_permission_mode() {
  return "auto";
}

// A model id as the chat keeps it: "fable" for any id that, trimmed, begins with
// "claude-fable-"; every other id unchanged (not trimmed). The Claude Code driver applies the
// same rule to the models it is told about.
std::string fable_model_alias(std::string_view id);

// The chat's last context-window figures.
struct Context {
  std::uint64_t used = 0;
  std::uint64_t size = 0;
  std::uint64_t at = 0;

  bool operator==(const Context&) const = default;
};

// The chat's last context compaction; "after" is known only once a later figure came in.
struct Compacted {
  std::uint64_t before = 0;
  std::optional<std::uint64_t> after;
  std::uint64_t at = 0;

  bool operator==(const Compacted&) const = default;
};

// One chat. Members are in key order, which is the file format. Times are Unix milliseconds.
struct Session {
  std::string id;  // also the name of the chat's folder
  std::string folder;
  std::optional<std::string> workspace_id;  // "main" for the project's root workspace
  std::string harness;
  std::optional<std::string> model;
  std::optional<std::string> provider;
  std::optional<std::string> harness_session_id;
  std::optional<std::string> claude_resume_at;  // a message id, or "fresh"
  std::string title;
  std::optional<std::string> title_source;
  std::string status{default_session_status()};
  std::optional<std::string> parent_session_id;
  std::string permission_mode{default_permission_mode()};
  std::optional<std::string> account;
  std::optional<std::string> effort;
  bool hidden = false;
  bool imported = false;
  std::optional<std::string> voice;
  std::optional<std::string> about;
  std::optional<Context> context;
  std::optional<Compacted> compacted;
  std::optional<std::string> pinned;  // set and cleared together with pinned_at
  std::optional<std::uint64_t> pinned_at;
  bool archived = false;
  std::optional<std::uint64_t> last_activity;
  std::optional<std::uint64_t> last_sent;
  std::optional<std::string> say;
  std::optional<std::uint64_t> say_at;
  std::optional<std::uint64_t> ended_at;
  std::optional<std::uint64_t> seen_at;
  std::optional<double> cost_usd;
  std::optional<double> cost_reported;
  std::optional<std::string> plan_prev;  // set and cleared together with plan_since
  std::optional<std::uint64_t> plan_since;
  std::vector<std::string> prior_agent_ids;
  std::optional<std::string> pending_note;
  std::optional<std::uint64_t> opened_at;
  std::uint64_t msg_count = 0;
  std::uint64_t created = 0;
  std::uint64_t updated = 0;

  bool operator==(const Session&) const = default;
};

// Reads one whole `session.json` (an object, or the array of the 40 values in key order); only
// white space may follow. One pass over the text, no value tree.
Result<Session> parse_session_json(std::string_view text);
// Reads one record at the reader's position (for lists and records that embed a chat); the
// second form reads into a value-initialised `session` in place.
Result<Session> deserialize_session(base::JsonReader& reader);
Result<void> deserialize_session_into(base::JsonReader& reader, Session& session);

// Writes the record into `out`: compact for command results and events, indented for the file.
void write_session_json(const Session& session, base::JsonWriter& out);
// The indented text `session.json` holds.
std::string session_json_pretty(const Session& session);
// The compact text of one chat: the result of the commands that answer with one chat.
std::string session_response(const Session& session);
// "null" when there is no chat, else the compact text of the record.
std::string session_json_text(const std::optional<Session>& session);
// "[" the compact records "," ... "]"; "[]" for none.
std::string write_session_list_json(const std::vector<Session>& sessions);

// The same keys, order and omissions as a JSON value, for results that add keys of their own.
nlohmann::ordered_json session_to_value(const Session& session);
nlohmann::ordered_json context_to_value(const Context& context);
nlohmann::ordered_json compacted_to_value(const Compacted& compacted);

// One entry of a project's chats folder: `session_file` is what reading its `session.json`
// gave (an error also when listing the entry failed), the entry being named `entry_name`. Nothing
// when the file is unreadable or does not parse, when the record's id is not the entry's name (a
// chat's folder copied by hand: its id names the folder everywhere, and the copy would be the
// same chat listed twice), or when the chat is imported and its agent session id (its own id when
// it has none) is in `leave_out`. Listing the folder and reading the file are the chat store's.
std::optional<Session> read_chat_dir_entry(const Result<std::string>& session_file,
                                           std::string_view entry_name,
                                           const std::set<std::string>& leave_out);
// Whether a chat is an imported one whose agent session id (its own id when it has none) is in
// `leave_out`: such chats stay out of the chat list.
bool left_out_of_chat_list(const Session& session, const std::set<std::string>& leave_out);

// True when the chat's record shows use: messages, an agent session, a note, an import, a pin, an
// archive, a title the user gave, or a running turn. A chat whose record shows none may be one
// that was made and never used.
bool chat_record_shows_use(const Session& chat);

template <class T>
struct ValueReader;
template <class T>
struct ValueWriter;

// So that other records can hold a chat (a list of chats, a fork's result) and read or write it
// through the record kit without seeing the chat's key table.
template <>
struct ValueReader<Session> {
  static Result<Session> read(base::JsonReader& reader) { return deserialize_session(reader); }
  static Result<void> read_into(base::JsonReader& reader, Session& session) {
    return deserialize_session_into(reader, session);
  }
};
template <>
struct ValueWriter<Session> {
  static void write(base::JsonWriter& out, const Session& session) { write_session_json(session, out); }
};

}  // namespace lumo::records
