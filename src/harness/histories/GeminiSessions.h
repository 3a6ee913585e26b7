// The stores of the `gemini` agent: Gemini CLI's chat files and Antigravity's conversations.
//
// Gemini CLI (0.72) keeps a project's chats in "<home>/.gemini/tmp/<short name>/chats/", where
// "<home>/.gemini/projects.json" ({"projects": {"<folder>": "<short name>"}}) names the folder;
// older versions used "<home>/.gemini/tmp/<sha256 of the folder>/chats/". Both are read. A
// sub-agent's chats sit in a folder below "chats/" and are not the project's chats.
// Antigravity keeps its conversation summaries in "<G>/antigravity-cli/conversation_summaries.db",
// its adapter's conversations in "<G>/antigravity-acp/conversations/<id>.meta" and transcripts
// in "<G>/antigravity-{acp,cli}/brain/<id>/.system_generated/logs/transcript.jsonl", where G is
// the Gemini home (GEMINI_HOME, else "<home>/.gemini"), which does not move Gemini CLI's chats.
#pragma once

#include "base/Forward.h"
#include "store/SessionImport.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::store {
class AgentIndexCache;
}

namespace lumo::harness {

// The folders that may hold the project's Gemini CLI chats: the one projects.json names (when it
// names a plain folder name), then the one named by the SHA-256 of the folder.
std::vector<std::filesystem::path> gemini_chat_folders(const std::filesystem::path& home, std::string_view folder,
                                                       base::Clock& clock);

// The project's Gemini CLI chats, folder by folder in listing order. Messages are counted by id
// (the last record of an id wins, rewound messages are gone); the title is the first request
// left, else "Gemini session".
std::vector<store::AgentChat> gemini_sessions_for_project(store::AgentIndexCache& index,
                                                          const std::filesystem::path& home, std::string_view folder);

// The file of the project's Gemini CLI chat `id`: the one whose first line has that "sessionId".
std::optional<std::filesystem::path> gemini_session_file(const std::filesystem::path& home, std::string_view folder,
                                                         std::string_view id, base::Clock& clock);

// Antigravity's conversations in one of the folders: the summary database's first, in row order,
// then the adapter's, in listing order.
std::vector<store::AgentChat> antigravity_sessions_for_folders(const std::filesystem::path& gemini_home,
                                                               const std::vector<std::string>& folders,
                                                               base::Clock& clock);

// The transcript of conversation `id`, the adapter's before the command line's; none for an
// empty id or one holding "/".
std::optional<std::filesystem::path> antigravity_transcript_path(const std::filesystem::path& gemini_home,
                                                                 std::string_view id);

// The user's own words in a user-input record's content: the text inside <USER_REQUEST>, else the
// text before <ADDITIONAL_METADATA>, trimmed.
std::string antigravity_user_text(std::string_view content);

}  // namespace lumo::harness
