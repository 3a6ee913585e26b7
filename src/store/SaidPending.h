// The backlog of lines the voice spoke for a chat, `said-pending.jsonl`, kept until they can be
// written into the chat's transcript. A flush writes each spoken line at most once (by its
// "said_id"), and only the lines that reached the transcript leave the backlog.
#pragma once

#include "platform/Forward.h"

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <string_view>

namespace lumo::store {

// Queues one spoken line (flushed to the disk before it returns); failures are dropped.
void append_said_pending(const platform::DataFolder& data, std::string_view folder, std::string_view sid,
                         const nlohmann::ordered_json& entry);

// Moves the chat's queued lines into its transcript: a line whose "said_id" is a text not yet in
// the transcript (nor earlier in the queue) is appended with "said": true; lines without one, or
// already there, are dropped. Lines whose append failed stay queued; the backlog file is removed
// once nothing is left in it. The number appended.
std::size_t flush_pending_said(const platform::DataFolder& data, std::string_view folder,
                               std::string_view sid);

// flush_pending_said for every chat of the project that has a backlog (no chat record is read);
// the total appended.
std::size_t flush_all_pending_said(const platform::DataFolder& data, std::string_view folder);

}  // namespace lumo::store
