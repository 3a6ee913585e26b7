// Summaries of the agents' growing session files (Claude Code, Codex, Gemini, pi) that cost only
// what is new: each reader resumes behind the last complete line it folded before, as the agent
// index remembers it, and does not read a file at all when its stamp has not changed.
//
// A file that was cut short, replaced by another file at the same path, or rewritten before the
// saved position is read again from the start, and so is one whose saved summary can't be read
// back. A last line without its line feed (still being written) is left for the next call.
// Each call puts at most one entry into the index and never writes the index file: the caller
// ends its batch of reads with AgentIndexCache::update_agent_index.
#pragma once

#include "platform/Forward.h"
#include "records/AgentSummaries.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

namespace lumo::store {

class AgentIndexCache;

// Asked with the summary so far whether to go on reading: after the first line of a file read
// from its start, and before a saved read is resumed. No ends the reading there.
template <class Meta>
using KeepReading = std::function<bool(const Meta&)>;

// Each gives nullopt when the path is not a regular file, or it can't be opened or read at all.
std::optional<records::ClaudeMeta> read_claude_meta_incremental(AgentIndexCache& index,
                                                                const std::filesystem::path& path);
std::optional<records::CodexMeta> read_codex_meta_incremental(
    AgentIndexCache& index, const std::filesystem::path& path,
    const KeepReading<records::CodexMeta>& keep_reading);
// Gemini's lines are folded by `fold` (the harness's reading of Gemini CLI's records).
using GeminiLineFold = void (*)(records::GeminiMeta& meta, std::string_view line);
std::optional<records::GeminiMeta> read_gemini_meta_incremental(
    AgentIndexCache& index, const std::filesystem::path& path,
    const KeepReading<records::GeminiMeta>& keep_reading, GeminiLineFold fold);
std::optional<records::PiMeta> read_pi_meta_incremental(AgentIndexCache& index,
                                                        const std::filesystem::path& path,
                                                        const KeepReading<records::PiMeta>& keep_reading);

// The same readers for a session file already open, which `path` names in the index: its stamp
// is taken from the open file. (The readers above open their file and go on as these do.)
std::optional<records::ClaudeMeta> read_claude_meta_incremental(AgentIndexCache& index,
                                                                const std::filesystem::path& path,
                                                                const platform::File& file);
std::optional<records::CodexMeta> read_codex_meta_incremental(
    AgentIndexCache& index, const std::filesystem::path& path, const platform::File& file,
    const KeepReading<records::CodexMeta>& keep_reading);
std::optional<records::GeminiMeta> read_gemini_meta_incremental(
    AgentIndexCache& index, const std::filesystem::path& path, const platform::File& file,
    const KeepReading<records::GeminiMeta>& keep_reading, GeminiLineFold fold);
std::optional<records::PiMeta> read_pi_meta_incremental(AgentIndexCache& index,
                                                        const std::filesystem::path& path,
                                                        const platform::File& file,
                                                        const KeepReading<records::PiMeta>& keep_reading);

}  // namespace lumo::store
