// Folding the records of a Gemini CLI chat file ("session-*.jsonl") into the chat they leave.
//
// Gemini CLI appends to the file instead of rewriting it: a metadata record first ("sessionId",
// "projectHash", "startTime", "lastUpdated"), then one record per message ("id", "type",
// "timestamp", "content", ...), where a message that changes (a tool call's result, a streamed
// answer) is appended again under the same id; `{"$set": {...}}` changes the metadata (and with
// "messages" replaces every message); `{"$rewindTo": id}` drops that message and every later one
// (all of them when the id is unknown); `{"$patch": {...}}` changes the content of messages,
// removes ("removeIds") or reorders them ("orderIds"). The last record of an id wins, in the
// place where the id first came.
#pragma once

#include "records/AgentSummaries.h"

#include <string_view>

namespace lumo::harness {

// Whether the folded chat keeps each message's record as JSON text (what a transcript is made
// from) or only its id, type and a user message's text (what a session list needs).
enum class GeminiBodies { Keep, Drop };

// Folds one line of a chat file into `chat`. A line that is not valid UTF-8 is read with U+FFFD
// in place of the bad bytes; a line that is then not one JSON object changes nothing but marks
// the header as read. Afterwards `msg_count` counts the user and model ("gemini") messages left,
// `first_user` is the first user message left that has a preview, and `updated_ms` is the latest
// time of any record (a message's "timestamp", a "lastUpdated"): a message appended again keeps
// its first time.
void fold_gemini_record(records::GeminiMeta& chat, std::string_view line, GeminiBodies bodies);

// The folding a session list reads with: fold_gemini_record without the records' bodies.
void fold_gemini_summary_line(records::GeminiMeta& chat, std::string_view line);

}  // namespace lumo::harness
