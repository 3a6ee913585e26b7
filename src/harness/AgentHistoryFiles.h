// Where an agent keeps the history file of one of its sessions: Codex's session file, the
// Antigravity conversation transcript, Gemini CLI's chat file and pi's session file. Each gives
// none when the agent's folder is missing or holds no file of that session.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::harness {

// The folder key of a project folder: its canonical path as text, or, when that can't be had,
// the text without its trailing "/".
std::string canonical_folder_key(std::string_view folder);

// Appends the ".jsonl" files under `folder` and up to five levels of subfolders, in listing order.
void collect_session_files(const std::filesystem::path& folder, int depth, std::vector<std::filesystem::path>& files);

// The first session file under "<home>/.codex/sessions" whose name ends with "-<id>.jsonl".
std::optional<std::filesystem::path> codex_session_file(const std::filesystem::path& home, std::string_view id);

// "<gemini home>/antigravity-acp/brain/<id>/.system_generated/logs/transcript.jsonl", else the same
// under "antigravity-cli", whichever is a file first; none for an empty id or one with "/".
std::optional<std::filesystem::path> antigravity_transcript_path(const std::filesystem::path& gemini_home,
                                                                 std::string_view id);

// The folders that may hold Gemini CLI's chats of a project: "<home>/.gemini/tmp/<name>/chats"
// with the short name that "<home>/.gemini/projects.json" gives the folder (how Gemini CLI keeps
// them today), then the older "<home>/.gemini/tmp/<sha256 of the folder key>/chats".
std::vector<std::filesystem::path> gemini_chat_folders(const std::filesystem::path& home, std::string_view folder);

// The chat file (".jsonl", in those folders) whose first line has "sessionId" equal to `id`.
std::optional<std::filesystem::path> gemini_session_file(const std::filesystem::path& home, std::string_view folder,
                                                         std::string_view id);

// The session file (".jsonl") in pi's session folder of the project whose first line has "id"
// equal to `id`; `pi_agent` is pi's agent folder.
std::optional<std::filesystem::path> pi_session_file(const std::filesystem::path& pi_agent, std::string_view folder,
                                                     std::string_view id);

// The user's own words in the content of an Antigravity user-input step: the text between
// "<USER_REQUEST>" and "</USER_REQUEST>", else the text before "<ADDITIONAL_METADATA>", trimmed.
std::string antigravity_user_text(std::string_view content);

}  // namespace lumo::harness
