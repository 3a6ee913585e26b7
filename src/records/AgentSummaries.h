// What the tail index keeps as the "state" of each agent session file read so far (Claude Code,
// Codex, the `gemini` agent, pi), so a grown file is read on from where reading stopped.
#pragma once

#include "base/Result.h"
#include "records/Usage.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::records {

// The "ver" each agent's reader writes into its index entries and requires of a saved one.
inline constexpr std::uint32_t kClaudeMetaVersion = 1;
inline constexpr std::uint32_t kCodexMetaVersion = 4;
inline constexpr std::uint32_t kGeminiMetaVersion = 1;
inline constexpr std::uint32_t kPiMetaVersion = 0;

// A default-constructed summary is the empty summary a reader starts from at position 0.

struct ClaudeMeta {
  std::string title;
  std::uint64_t created_ms = 0;
  std::uint64_t msg_count = 0;
  std::string first_user;
  std::string last_agent;
  // Where `title` came from: 0 the first request, 1 a "summary" line, 2 an "ai-title", 3 a
  // "custom-title"; a later line of at least the same rank replaces the title.
  std::uint32_t title_rank = 0;
  bool sidechain = false;  // a sub-agent's transcript, whose lines carry "isSidechain": true

  bool operator==(const ClaudeMeta&) const = default;
};

struct CodexMeta {
  std::string id;
  std::string cwd;
  std::uint64_t created_ms = 0;
  std::optional<std::string> model;
  std::string first_user;
  std::uint64_t msg_count = 0;
  bool seen = false;  // the "session_meta" header has been read
  std::optional<Usage> limits;
  std::optional<std::string> subagent;

  bool operator==(const CodexMeta&) const = default;
};

// One message of a Gemini CLI chat as its records leave it: the last record of its id, with the
// patches applied since.
struct GeminiMessage {
  std::string id;
  std::string type;    // "user", "gemini", "info", "error", ...
  std::string text;    // a user message's text, cut to the summary's limit; "" for the others
  std::string record;  // the record as JSON text, where the reader keeps the records; else ""

  bool operator==(const GeminiMessage&) const = default;
};

struct GeminiMeta {
  std::string id;
  std::uint64_t created_ms = 0;
  std::uint64_t updated_ms = 0;
  std::string first_user;
  std::uint64_t msg_count = 0;
  bool head = false;  // the first line has been read
  // The messages still in the chat, in the order their ids first came.
  std::vector<GeminiMessage> messages;

  bool operator==(const GeminiMeta&) const = default;
};

struct PiMeta {
  std::string id;
  std::string cwd;
  std::uint64_t created_ms = 0;
  std::string name;
  std::string first_user;
  std::uint64_t msg_count = 0;
  std::optional<std::string> model;
  bool head = false;
  bool bad = false;  // the file is not a pi session

  bool operator==(const PiMeta&) const = default;
};

// The summary as a JSON object, keys in order: the form the tail index keeps in an entry's
// "state".
nlohmann::ordered_json claude_meta_to_value(const ClaudeMeta& meta);
nlohmann::ordered_json codex_meta_to_value(const CodexMeta& meta);
nlohmann::ordered_json gemini_meta_to_value(const GeminiMeta& meta);
nlohmann::ordered_json pi_meta_to_value(const PiMeta& meta);

// Reads a summary from a JSON value (an object, or an array of values in key order). A caller
// that gets an error takes the empty summary instead.
Result<ClaudeMeta> deserialize_claude_meta(const nlohmann::ordered_json& value);
Result<CodexMeta> deserialize_codex_meta(const nlohmann::ordered_json& value);
Result<GeminiMeta> deserialize_gemini_meta(const nlohmann::ordered_json& value);
Result<PiMeta> deserialize_pi_meta(const nlohmann::ordered_json& value);

}  // namespace lumo::records
