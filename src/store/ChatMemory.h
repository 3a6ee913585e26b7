// A chat's voice memory `memory.md` (a summary line the agent writes, then notes appended one a
// line), the one-time request asking the agent to write or fold it, and the about log
// `about.jsonl` of what the chat is about. Nothing here reports an error: a missing or unreadable
// memory reads as empty, and failed writes are dropped.
#pragma once

#include "platform/Forward.h"

#include <optional>
#include <string>
#include <string_view>

namespace lumo::store {

// The memory text; empty when there is none or it is not UTF-8.
std::string read_session_memory(const platform::DataFolder& data, std::string_view folder,
                                std::string_view sid);
bool session_memory_exists(const platform::DataFolder& data, std::string_view folder, std::string_view sid);
// Replaces the memory with "SUMMARY: <text on one line>\n"; earlier notes go.
void write_session_memory(const platform::DataFolder& data, std::string_view folder, std::string_view sid,
                          std::string_view text);
// Appends "- <note on one line>\n" in one write; a note without words adds nothing.
void append_session_memory(const platform::DataFolder& data, std::string_view folder, std::string_view sid,
                           std::string_view text);

// The words of the text (runs of anything but white space, line breaks included) joined by
// single spaces.
std::string single_line_text(std::string_view text);

// The request to add to the agent's message before a turn: the first-memory request when the
// chat has no memory and `ask_first`; the grown-memory request (with the memory in it) when the
// memory has more than 30 notes or more characters than the limit (16,000, or 10,000 with the
// "voice_mega" setting on); nothing otherwise.
std::optional<std::string> memory_request_note(const platform::DataFolder& data, bool memory_exists,
                                               bool ask_first, std::string_view memory);

// Sets the chat's `about` to the trimmed text and logs the change in about.jsonl. False when the
// chat has no record, the text is blank or the chat is already about that.
bool record_chat_about(const platform::DataFolder& data, std::string_view folder, std::string_view sid,
                       std::string_view text);

}  // namespace lumo::store
