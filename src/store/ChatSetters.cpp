/*
 * Turns one small edit of a chat's record into one locked read, change and save, by handing a
 * lambda to update_session, or to change_session for the pin, whose failures must reach the
 * caller. The lambda runs only once a readable record is loaded, so results captured by reference
 * start out empty or false and stay so without one. Message, status and agent id changes stamp
 * `updated`, which list_sessions sorts by; the other setters leave the chat's place in the list
 * alone.
 */
#include "store/ChatSetters.h"

#include "base/Text.h"
#include "platform/DataFolder.h"
#include "store/ChatStore.h"

#include <algorithm>

namespace lumo::store {

using records::Session;

namespace {

std::uint64_t now_ms(const platform::DataFolder& data) {
  return data.clock().now_unix_ms();
}

}  // namespace

void note_session_message(const platform::DataFolder& data, std::string_view folder, std::string_view sid,
                          std::optional<std::string_view> status) {
  update_session(data, folder, sid, [&](Session& s) {
    s.msg_count += 1;
    if (status) s.status = std::string(*status);
    s.updated = now_ms(data);
    return Save::Yes;
  });
}

void set_session_status(const platform::DataFolder& data, std::string_view folder, std::string_view sid,
                        std::string_view status) {
  update_session(data, folder, sid, [&](Session& s) {
    s.status = std::string(status);
    s.updated = now_ms(data);
    return Save::Yes;
  });
}

// Edits only the record in memory and leaves `harness_session_id` itself as it is, so it belongs
// inside a change, ahead of the line that overwrites the id. With prior ids [a] and current id b
// the list becomes [a, b]; a second call adds nothing.
void keep_prior_agent_id(Session& s) {
  if (!s.harness_session_id) return;
  const std::string& old = *s.harness_session_id;
  // The chat's own id is what an imported chat's agent session was called, and the chat holds it
  // by that id already.
  if (old != s.id && std::ranges::find(s.prior_agent_ids, old) == s.prior_agent_ids.end())
    s.prior_agent_ids.push_back(old);
}

void set_harness_session_id(const platform::DataFolder& data, std::string_view folder, std::string_view sid,
                            std::string_view agent_session_id) {
  update_session(data, folder, sid, [&](Session& s) {
    // An unset optional equals no string, so a first id gets past this check.
    if (s.harness_session_id == agent_session_id) return Save::No;
    keep_prior_agent_id(s);
    s.harness_session_id = std::string(agent_session_id);
    s.updated = now_ms(data);
    return Save::Yes;
  });
}

void set_session_say(const platform::DataFolder& data, std::string_view folder, std::string_view sid,
                     std::string_view text) {
  update_session(data, folder, sid, [&](Session& s) {
    s.say = std::string(base::trim(text));
    s.say_at = now_ms(data);
    return Save::Yes;
  });
}

void note_session_last_sent(const platform::DataFolder& data, std::string_view folder, std::string_view sid,
                            std::uint64_t time) {
  update_session(data, folder, sid, [&](Session& s) {
    // An unset `last_sent` takes whatever time comes. With 500 stored, 500 and 400 skip the write
    // and 501 replaces it.
    if (s.last_sent && *s.last_sent >= time) return Save::No;
    s.last_sent = time;
    return Save::Yes;
  });
}

void mark_session_ended(const platform::DataFolder& data, std::string_view folder, std::string_view sid) {
  update_session(data, folder, sid, [&](Session& s) {
    s.ended_at = now_ms(data);
    return Save::Yes;
  });
}

bool mark_session_seen(const platform::DataFolder& data, std::string_view folder, std::string_view sid) {
  bool saved = false;
  update_session(data, folder, sid, [&](Session& s) {
    if (!s.ended_at || s.seen_at.value_or(0) >= *s.ended_at) return Save::No;
    // The clock may read behind `ended_at`: for a chat that ended at 500 and a clock at 450, 500
    // is stored. Storing 450 would leave the chat unseen, and the next call would pass the check
    // above again.
    s.seen_at = std::max(now_ms(data), *s.ended_at);
    saved = true;
    return Save::Yes;
  });
  return saved;
}

void clear_claude_resume_at(const platform::DataFolder& data, std::string_view folder, std::string_view sid) {
  update_session(data, folder, sid, [](Session& s) {
    if (!s.claude_resume_at) return Save::No;
    s.claude_resume_at.reset();
    return Save::Yes;
  });
}

std::optional<std::string> take_pending_note(const platform::DataFolder& data, std::string_view folder,
                                             std::string_view sid) {
  std::optional<std::string> note;
  update_session(data, folder, sid, [&](Session& s) {
    if (!s.pending_note) return Save::No;
    // Taken and emptied under the chat's lock, so of two callers at the same moment the second
    // finds no note.
    note = std::exchange(s.pending_note, std::nullopt);
    return Save::Yes;
  });
  return note;
}

std::optional<records::Context> set_session_context(const platform::DataFolder& data, std::string_view folder,
                                                    std::string_view sid, std::uint64_t used,
                                                    std::uint64_t size) {
  if (size == 0) return std::nullopt;
  std::optional<records::Context> context;
  update_session(data, folder, sid, [&](Session& s) {
    // A clock reading of 0 leaves a waiting compaction open, and so does one not later than the
    // compaction. For one at 1000, figures taken at 1000 leave `after` unset, those at 1001 fill
    // it with their `used`, and later ones find it filled.
    const std::uint64_t now = now_ms(data);
    // The first figures taken after a compaction tell how full the context is after it.
    if (now != 0 && s.compacted && !s.compacted->after && s.compacted->at < now) s.compacted->after = used;
    context = records::Context{used, size, now};
    s.context = context;
    return Save::Yes;
  });
  return context;
}

Result<Session> set_session_pinned(const platform::DataFolder& data, std::string_view folder,
                                   std::string_view sid, std::optional<std::string_view> note) {
  // The page shows the pin as the answer has it: a pin that wasn't saved must fail, not answer it.
  return change_session(data, folder, sid, [&](Session& s) -> Result<Save> {
    // An empty note still pins; only nullopt unpins. Text and time are set together and cleared
    // together.
    if (note) {
      s.pinned = std::string(*note);
      s.pinned_at = now_ms(data);
    } else {
      s.pinned.reset();
      s.pinned_at.reset();
    }
    return Save::Yes;
  });
}

}  // namespace lumo::store
