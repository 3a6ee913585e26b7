// Folding the lines of the agents' session files (Claude Code, Codex, pi; Gemini's records are
// folded by the harness) into the short
// summaries the store keeps of them, one line at a time as the incremental readers pass it.
//
// Each folding takes one line's bytes. A line that is not valid UTF-8 is read with every
// ill-formed sequence replaced by U+FFFD; a line that is then not one JSON value is skipped (the
// Gemini and pi foldings still take it as the file's header line). The members are taken out
// without building the line as a tree, so lines of many megabytes cost one pass.
#pragma once

#include "records/AgentSummaries.h"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::store {

// Longest first user message (and last agent message) kept in a summary, in characters.
inline constexpr std::size_t kSummaryTextLimit = 2000;

// A one-line preview of a message, at most 80 characters: "" when the trimmed text is empty or
// starts with "/", "<" or "[" (commands and tagged notes); otherwise its first line, trimmed and
// cut with an ellipsis. The paragraphs Lumo put in front of a request it sent ("(Lumo: ...)",
// "(Lumo state, ...)", each followed by a blank line) are passed over; a text of such notes only
// has no preview.
std::string first_line_preview(std::string_view text);
// The user's words of a request Lumo sent: a spoken request's framing ("A voice request from the
// user, relayed by Lumo ...") gives way to the request the user reviewed, else the user's lines of
// the voice conversation, else Lumo's paraphrase; any other text is returned as it is.
std::string request_words(std::string_view text);

// Claude Code: the creation time from the first line with a readable "timestamp"; "user" and
// "assistant" lines with a "message" counted; the first user message with a preview gives
// `title` and `first_user`; every assistant message with text replaces `last_agent`.

void claude_meta_from_lines(records::ClaudeMeta& meta, std::string_view line);
// Codex: the "session_meta" header (only the first) gives id, folder, time and sub-agent; the
// first "turn_context" after it the model; "response_item" messages after it are counted and the
// first user text with a preview kept; "token_count" events give the latest plan usage.
void codex_meta_from_line(records::CodexMeta& meta, std::string_view line);

// The user's own words in a Codex user message: nullopt for the messages Codex itself puts in
// the user's place (the project's AGENTS.md instructions, the environment context); of an
// editor's context message, the request that follows it, or nullopt when it holds none.
std::optional<std::string_view> codex_user_words(std::string_view text);
// A sub-agent's label from a Codex "source"."subagent" value: a text itself; of an object the
// first member value that is text, else the first member's name; "" otherwise.
std::string codex_subagent_name(const nlohmann::ordered_json& value);

// pi: the first line must be a "session" header with an id (otherwise the file is marked bad);
// "message" lines are counted, the first user text with a preview kept; "session_info" names the
// session and "model_change" sets the model.
void pi_meta_from_line(records::PiMeta& meta, std::string_view line);

// The text of a Gemini or pi message "content", given as JSON text: a text itself, or the "text"
// of the first array element that has a text "text".
std::optional<std::string> content_text_from_json(std::string_view content_json);

// Whether `path` is `folder` or lies inside it, letter case ignored.
bool path_within_ignore_case(std::string_view path, std::string_view folder);

// For the Codex session listing: read on while the header has not been seen, then only files of
// sessions that ran in (or below) one of `project_folders`.
bool codex_listing_keep_reading(const std::vector<std::string>& project_folders,
                                const records::CodexMeta& meta);
// For the pi session listing: read on unless the file is not a pi session.
bool pi_listing_keep_reading(const records::PiMeta& meta);

}  // namespace lumo::store
