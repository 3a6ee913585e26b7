// What a Claude Code turn makes of what it read: the outcome from the result objects, or an error
// from the exit status and error output; the reply's spoken line, memory and summary;
// the chat's records; and the two repairs that run the turn once more.
#include "harness/claude/ClaudeTurn.h"

#include "base/JsonTree.h"
#include "base/Text.h"
#include "harness/claude/detail/ClaudeReading.h"
#include "harness/models/ClaudeVersions.h"
#include "platform/AtomicWrite.h"
#include "platform/Home.h"
#include "platform/JsonFile.h"
#include "platform/TurnRegistry.h"
#include "store/ChatMemory.h"
#include "store/ChatSetters.h"
#include "store/ReplyMarkers.h"
#include "store/Transcript.h"

#include <nlohmann/json.hpp>

namespace lumo::harness {

using Json = nlohmann::ordered_json;

bool claude_auto_mode_unavailable(std::string_view text) {
  const std::string lower = base::to_lower(text);
  if (lower.find("auto mode") == std::string::npos) return false;
  for (std::string_view phrase : {"not available", "unavailable", "not supported", "disabled", "not enabled"})
    if (lower.find(phrase) != std::string::npos) return true;
  return false;
}

namespace {

Json harness_claude() {
  Json extra = Json::object();
  extra["harness"] = "claude";
  return extra;
}

// The last line that carries the marker with a non-empty value.
std::optional<std::string> last_marker(std::string_view reply, std::string_view marker) {
  std::optional<std::string> found;
  for (std::string_view line : base::split_lines(reply))
    if (auto value = store::match_marker_line(line, marker); value && !value->empty()) found = std::move(value);
  return found;
}

}  // namespace

std::optional<std::filesystem::path> ClaudeDriver::sessions_file() const {
  if (!m_data.home()) return std::nullopt;
  return platform::appdata_dir(*m_data.home()) / "sessions.json";
}

void ClaudeDriver::record_claude_session(std::string_view folder, const std::string& session_id) {
  const std::optional<std::filesystem::path> path = sessions_file();
  if (!path) return;
  std::error_code ec;
  std::filesystem::create_directories(path->parent_path(), ec);
  Json sessions = Json::object();
  if (auto read = platform::read_json_file(*path, platform::JsonShape::Object, m_clock, m_log); read && *read && (*read)->is_object())
    sessions = std::move(**read);
  // Most turns continue the session the file already names: nothing to write then, and the user
  // waiting for the turn's end does not wait for the file's replacement either.
  if (const std::string* known = base::string_member(sessions, folder); known && *known == session_id)
    return;
  sessions[std::string(folder)] = session_id;
  auto text = platform::to_pretty_json(sessions);
  if (!text) return;
  // A cache: the next turn then starts a new agent session.
  (void)platform::write_file_atomic(*path, std::move(*text), platform::WriteAccess::Private,
                                    platform::Durability::Buffered, m_clock, m_log);
}

TurnResult<ClaudeTurnOutcome> ClaudeDriver::finish_turn(std::string_view folder, std::string_view prompt,
                                                    const TurnSpec& spec, bool voice, bool auto_mode_unavailable,
                                                    const ClaudeEventSink& sink, Reading& reading,
                                                    std::optional<platform::ExitStatus> status,
                                                    const std::string& stderr_text) {
  if (reading.results.empty()) {
    if (claude_error_session_in_use(stderr_text) && !spec.harness_session_id) {
      m_analytics.track_error("agent", "session_in_use", false, harness_claude());
      TurnSpec retry = spec;
      retry.harness_session_id = spec.sid;
      return run_claude_turn(folder, prompt, retry, voice, auto_mode_unavailable, sink);
    }
    store::set_session_status(m_data, folder, spec.sid, "error");
    const std::string code = status && status->code ? std::to_string(*status->code) : std::string("signal");
    return turn_failure(TurnFailureKind::NoResult, "claude ended without a result (exit " + code + "): " +
                                                       base::truncate_ellipsis(base::trim(stderr_text), 300));
  }

  const Json& last = *reading.last_result;
  std::optional<std::string> session_id;
  if (const std::string* id = base::string_member(last, "session_id")) session_id = *id;
  std::string reply;
  for (const Json& result : reading.results) {
    const std::string* text = base::string_member(result, "result");
    if (!text || base::is_blank(*text)) continue;
    if (!reply.empty()) reply += "\n\n";
    reply += base::trim(*text);
  }
  bool is_error = last.is_object() && last.contains("is_error") && last["is_error"].is_boolean() &&
                  last["is_error"].get<bool>();
  // A compaction asked for that Claude Code couldn't make is the turn's failure; one it tried by
  // itself in another turn is not, as that turn goes on without it.
  if (reading.compact_request && reading.compact_error) {
    is_error = true;
    reply = *reading.compact_error;
  }
  // A failure before the turn began (a resumed session Claude Code no longer has, for one) comes
  // as an error result without a "result", its words in "errors": they are what went wrong. A
  // stopped turn's "errors" only trace the interrupt.
  if (is_error && reply.empty() && !m_turns.running_turn_stop_requested(spec.sid))
    for (const std::string& text : base::json_array_strings(base::member_or_null(last, "errors"))) {
      if (base::is_blank(text)) continue;
      if (!reply.empty()) reply += "\n";
      reply += base::trim(text);
    }

  store::ParsedReply parsed = store::parse_reply_markers(reply);
  if (parsed.about) store::record_chat_about(m_data, folder, spec.sid, *parsed.about);
  if (voice) {
    if (auto say = last_marker(reply, "LUMO-SAY")) store::set_session_say(m_data, folder, spec.sid, base::truncate_ellipsis(*say, 200));
    if (auto memory = store::extract_memory_blocks(reply)) store::write_session_memory(m_data, folder, spec.sid, *memory);
  }

  if (is_error) {
    const std::string subtype = [&] {
      const std::string* text = base::string_member(last, "subtype");
      return text ? *text : std::string();
    }();
    if (!m_turns.running_turn_stop_requested(spec.sid)) {
      if (subtype == "error_during_execution") {
        const std::string code = m_neighbours.records.classify_error(parsed.text);
        if (!code.empty() && code != "other") m_neighbours.records.note_chat_error(spec.sid, code);
      } else if (subtype == "error_max_turns") {
        m_neighbours.records.note_chat_error(spec.sid, "max_turns");
      }
    }
    if (!auto_mode_unavailable && spec.permission_mode == "auto" && claude_auto_mode_unavailable(parsed.text)) {
      m_analytics.track_error("agent", "auto_mode_refused", false, harness_claude());
      m_log.line("[claude] auto mode unavailable — falling back to acceptEdits + allow-list");
      m_auto_mode_unavailable.store(true);
      return run_claude_turn(folder, prompt, spec, voice, true, sink);
    }
  }

  m_neighbours.accounts.result_billing(spec.sid, reading.results);
  if (session_id) {
    record_claude_session(folder, *session_id);
    store::set_harness_session_id(m_data, folder, spec.sid, *session_id);
    if (spec.claude_resume_at && spec.harness_session_id != session_id)
      store::clear_claude_resume_at(m_data, folder, spec.sid);
  }
  if (sink) sink(records::AcpDone{});
  if (voice && !parsed.text.empty() && !is_error && !reading.text_streamed) {
    Json entry = Json::object();
    entry["kind"] = "agent";
    entry["text"] = parsed.text;
    store::append_transcript_entry(m_data, folder, spec.sid, std::move(entry));
  }
  store::note_session_message(m_data, folder, spec.sid, is_error ? "error" : "idle");
  return ClaudeTurnOutcome{std::move(parsed.text), std::move(session_id), is_error};
}

}  // namespace lumo::harness
