// The results of chat search, chat export and chat fork, the name lookup's hit, and the small
// rules that fill them. Searching, reading transcripts and forking are the store's and the
// snapshot code's; these records carry what they found.
#pragma once

#include "records/Session.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::records {

struct Workspace;

// A chat whose title, project name or workspace name holds the query.
struct ChatHit {
  std::string folder;
  std::string project;  // the project's display name
  std::string sid;
  std::string title;
  std::string harness;
  std::string workspace;  // "" when the chat has none or it can't be loaded
  std::uint64_t updated = 0;
  bool archived = false;
  bool hidden = false;

  bool operator==(const ChatHit&) const = default;
};

// A transcript message that holds the query.
struct MessageHit {
  std::string folder;
  std::string project;
  std::string sid;
  std::string title;
  std::string harness;
  std::uint64_t o = 0;   // byte offset of the message's line in transcript.jsonl
  std::uint64_t ts = 0;  // 0 when the entry has no non-negative integer "ts"
  std::string who;       // message_hit_who
  std::string snippet;

  bool operator==(const MessageHit&) const = default;
};

// Code that builds or copies this, or ExportRows, needs <nlohmann/json.hpp> for the JSON values.
struct ChatSearchResult {
  std::vector<ChatHit> chats;
  std::vector<MessageHit> messages;           // at most the limit
  std::uint64_t total_messages = 0;           // also those beyond the limit
  std::vector<nlohmann::ordered_json> voice;  // voice log entries as the voice log gives them
  std::uint64_t total_voice = 0;
  // Chats whose messages were not searched: their transcript was too large on its own, or would
  // have taken the search past what it reads in all. Their messages are in no count above.
  std::uint64_t unsearched_chats = 0;
};

// Facts about a chat for the head of an exported document.
struct ExportMeta {
  std::string title;
  std::string project;  // the last component of the project folder's path
  std::string workspace;
  std::string branch;
  std::string agent;  // agent_display_name
  std::string model;
  std::uint64_t created = 0;
  std::uint64_t updated = 0;  // the chat's last activity when known, else its "updated"
  std::string folder;
  std::string cwd;  // the workspace's folder, else the project folder
  std::string home;
  // Where a saved export starts: the home's Downloads folder when it is there, else the home
  // folder ("" without one).
  std::string save_folder;

  bool operator==(const ExportMeta&) const = default;
};

struct ExportRows {
  ExportMeta meta;
  std::vector<nlohmann::ordered_json> rows;  // export_rows of the transcript
};

// A chat forked from another at a turn.
struct ForkResult {
  Session session;
  std::optional<std::string> draft;  // the user's message the fork went back before, for editing
  std::vector<std::string> attachments;  // that message's attached paths
};

// One name found in a project's vocabulary.
struct Hit {
  std::string name;
  std::string kind;
  std::string path;
  std::optional<std::uint64_t> line;  // null when the vocabulary keeps none
  std::uint32_t score = 0;

  bool operator==(const Hit&) const = default;
};

std::string chat_search_response(const ChatSearchResult& result);
std::string chat_export_rows_response(const ExportRows& rows);
std::string chat_fork_response(const ForkResult& fork);
nlohmann::ordered_json hit_to_value(const Hit& hit);

// The number of message hits asked for: 200 when not given, 0 counts as 1, above 1000 as 1000.
std::uint64_t chat_search_limit(std::optional<std::uint64_t> limit);

// Whether a chat is a chat hit: the query, trimmed and lower-cased, is empty or is contained in
// the lower-cased "<title> <project> <workspace>".
bool is_chat_hit(std::string_view query, std::string_view title, std::string_view project,
                 std::string_view workspace);

// "agent" for a message of kind "agent", "you" for "user" and "command"; nothing for the other
// kinds, which search does not report.
std::optional<std::string> message_hit_who(std::string_view kind);

// The transcript as exported: every entry but those of kind "thought", each object without
// its "output" member.
std::vector<nlohmann::ordered_json> export_rows(std::vector<nlohmann::ordered_json> entries);

// The export's head for `chat` of the project `folder`. `workspace` is the chat's workspace
// record, nullptr when it has none or it can't be loaded; the root workspace counts as none.
ExportMeta export_meta_of(const Session& chat, const Workspace* workspace, std::string_view folder,
                          std::string_view home);

// The last component of a folder path ("" when it has none); trailing separators are ignored.
std::string last_path_component(std::string_view path);

}  // namespace lumo::records
