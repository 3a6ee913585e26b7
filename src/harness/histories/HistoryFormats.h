// Reading the agents' own JSON-lines histories into transcript entries: Claude Code's session
// transcript, Codex's session file, Antigravity's conversation transcript, Gemini CLI's chat file
// and pi's session file. Lines that are not JSON and records of other types add nothing; lines
// the agent injected itself (Claude Code's meta lines, Codex's instruction and context messages)
// and sub-agent lines are never taken as the user's words.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::harness {

class HistoryLineReader;

enum class HistoryFormat {
  Claude,
  Codex,
  AntigravityTranscript,  // "brain/<id>/.system_generated/logs/transcript.jsonl"
  GeminiChat,             // Gemini CLI's "chats/session-*.jsonl"
  Pi,
};

// One item of an agent's to-do list; `status` is "done", "ongoing" or "pending".
struct TodoItem {
  std::string content;
  std::string status;
  bool operator==(const TodoItem&) const = default;
};

struct ParsedHistory {
  std::vector<nlohmann::ordered_json> entries;  // in the order of the history
  // The last list the agent wrote with its to-do tool, when it wrote one.
  std::optional<std::vector<TodoItem>> todos;
};

// Reads the history from the reader's position to the end of its last complete line.
ParsedHistory parse_agent_history(HistoryFormat format, HistoryLineReader& reader);

// For a Gemini CLI chat file read whole from its start: the entries of the messages that follow
// those the first `offset` bytes left standing. Gemini CLI appends a changed message again under
// its id and appends rewinds, so the messages before `offset` may have changed without a byte
// before it changing: then none, and the whole history must be read again.
std::optional<ParsedHistory> parse_gemini_chat_since(HistoryLineReader& reader, std::uint64_t offset);

// An agent's to-do array as items: the content from "content", "step" or "description" (the
// first present; an element whose value is not a text is left out), the status from "status".
std::vector<TodoItem> todo_items(const nlohmann::ordered_json& array);

}  // namespace lumo::harness
