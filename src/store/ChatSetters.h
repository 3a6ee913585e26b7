// The small changes that the turn runner, the voice session and the front end make to one chat's
// record. Each is one update_session: load under the chat's lock, change, save when something
// changed. Each does nothing (and gives its empty result) when the chat has no readable record.
#pragma once

#include "base/Result.h"
#include "platform/Forward.h"
#include "records/Session.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumo::store {

// One more message sent to the agent; the status too when one is given. Stamps `updated`.
void note_session_message(const platform::DataFolder& data, std::string_view folder, std::string_view sid,
                          std::optional<std::string_view> status);
// Stamps `updated`.
void set_session_status(const platform::DataFolder& data, std::string_view folder, std::string_view sid,
                        std::string_view status);
// Before the chat's agent session id is replaced or cleared: the current one goes to
// `prior_agent_ids` (unless it is the chat's own id or listed already), so that the chat goes on
// holding that session, which the agent keeps in its store, and no import makes a chat of it.
void keep_prior_agent_id(records::Session& s);
// The agent's own session id. The one it replaces goes to `prior_agent_ids` (keep_prior_agent_id).
// Stamps `updated`; the same id again changes nothing.
void set_harness_session_id(const platform::DataFolder& data, std::string_view folder, std::string_view sid,
                            std::string_view agent_session_id);
// The spoken summary, trimmed, with `say_at` now.
void set_session_say(const platform::DataFolder& data, std::string_view folder, std::string_view sid,
                     std::string_view text);
// Raises `last_sent` to `time`; an earlier time changes nothing.
void note_session_last_sent(const platform::DataFolder& data, std::string_view folder, std::string_view sid,
                            std::uint64_t time);
// `ended_at` = now.
void mark_session_ended(const platform::DataFolder& data, std::string_view folder, std::string_view sid);
// `seen_at` = the later of now and `ended_at`, when the chat ended after it was last seen.
// True when it saved.
bool mark_session_seen(const platform::DataFolder& data, std::string_view folder, std::string_view sid);
void clear_claude_resume_at(const platform::DataFolder& data, std::string_view folder, std::string_view sid);
// Takes the pending note out of the record: each note is given once.
std::optional<std::string> take_pending_note(const platform::DataFolder& data, std::string_view folder,
                                             std::string_view sid);
// Stores the context figures (nothing for a window of size 0) and completes a compaction that
// is still waiting for its "after" figure.
std::optional<records::Context> set_session_context(const platform::DataFolder& data, std::string_view folder,
                                                    std::string_view sid, std::uint64_t used,
                                                    std::uint64_t size);
// Pins a note to the chat (with `pinned_at` now), or unpins it without one. The saved record; the
// error "no such session" (NotFound) for a chat without a record, or the write's own when the
// record couldn't be saved.
Result<records::Session> set_session_pinned(const platform::DataFolder& data, std::string_view folder,
                                            std::string_view sid, std::optional<std::string_view> note);

}  // namespace lumo::store
