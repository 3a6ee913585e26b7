/*
 * Reads and writes the chat record and decides which chats a list shows. One key table drives all
 * the forms: streamed into a reader or writer, compact or indented text, and a JSON value that
 * callers can extend. A chat's folder entry passes through parsing, then a check of its id against
 * the folder name, then the imported-chat filter. Model ids are folded to their alias as part of
 * reading, so the rest of the program meets the short form.
 */
#include "records/Session.h"

#include "base/Text.h"
#include "records/RecordReader.h"
#include "records/RecordWriter.h"

#include <nlohmann/json.hpp>

namespace lumo::records {

// A chat may have no context at all, but one that is given needs all three figures, or reading
// fails.
template <>
struct RecordKeys<Context> {
  static constexpr std::string_view name = "Context";
  static constexpr bool array_form = true;
  static constexpr auto fields = std::make_tuple(
      required("used", &Context::used), required("size", &Context::size), required("at", &Context::at));
};

template <>
struct RecordKeys<Compacted> {
  static constexpr std::string_view name = "Compacted";
  static constexpr bool array_form = true;
  static constexpr auto fields =
      std::make_tuple(required("before", &Compacted::before), key("after", &Compacted::after),
                      required("at", &Compacted::at));
};

// The order of this table is the file format: it sets the order of the written keys and, in the
// array form, which position belongs to which member. Moving or inserting an entry in the middle
// would make existing arrays read into the wrong members. The conditions such as if_set and
// if_true concern writing and keep unused keys out of the text.
template <>
struct RecordKeys<Session> {
  static constexpr std::string_view name = "Session";
  static constexpr bool array_form = true;
  static constexpr auto fields = std::make_tuple(
      required("id", &Session::id), required("folder", &Session::folder),
      key("workspace_id", &Session::workspace_id), required("harness", &Session::harness),
      key("model", &Session::model), key("provider", &Session::provider),
      key("harness_session_id", &Session::harness_session_id),
      key("claude_resume_at", &Session::claude_resume_at).if_set(), key("title", &Session::title),
      key("title_source", &Session::title_source).if_set(), key("status", &Session::status),
      key("parent_session_id", &Session::parent_session_id),
      key("permission_mode", &Session::permission_mode), key("account", &Session::account),
      key("effort", &Session::effort), key("hidden", &Session::hidden),
      key("imported", &Session::imported).if_true(), key("voice", &Session::voice).if_set(),
      key("about", &Session::about).if_set(), key("context", &Session::context).if_set(),
      key("compacted", &Session::compacted).if_set(), key("pinned", &Session::pinned).if_set(),
      key("pinned_at", &Session::pinned_at).if_set(), key("archived", &Session::archived).if_true(),
      key("last_activity", &Session::last_activity).if_set(), key("last_sent", &Session::last_sent).if_set(),
      key("say", &Session::say).if_set(), key("say_at", &Session::say_at).if_set(),
      key("ended_at", &Session::ended_at).if_set(), key("seen_at", &Session::seen_at).if_set(),
      key("cost_usd", &Session::cost_usd).if_set(), key("cost_reported", &Session::cost_reported).if_set(),
      key("plan_prev", &Session::plan_prev).if_set(), key("plan_since", &Session::plan_since).if_set(),
      key("prior_agent_ids", &Session::prior_agent_ids).if_not_empty(),
      key("pending_note", &Session::pending_note).if_set(), key("opened_at", &Session::opened_at).if_set(),
      key("msg_count", &Session::msg_count), required("created", &Session::created),
      required("updated", &Session::updated));

  // A record that holds a full id comes out with "fable", and writing it again stores the alias. A
  // chat without a model stays without one.
  static void after_read(Session& session) {
    if (session.model) session.model = fable_model_alias(*session.model);
  }
};

namespace {

constexpr std::string_view kFablePrefix = "claude-fable-";

}  // namespace

std::string fable_model_alias(std::string_view id) {
  // Most ids never hold the prefix; skip the Unicode trim for them (every chat load comes here).
  if (id.find(kFablePrefix) == std::string_view::npos) return std::string(id);
  // The search above only shows that the prefix occurs somewhere. An id like "x-claude-fable-1"
  // gets past it, fails here and is returned as it came, while " claude-fable-1" becomes "fable".
  if (base::trim(id).starts_with(kFablePrefix)) return "fable";
  return std::string(id);
}

Result<Session> parse_session_json(std::string_view text) {
  return read_json<Session>(text);
}

Result<Session> deserialize_session(base::JsonReader& reader) {
  return detail::read_record<Session>(reader);
}

Result<void> deserialize_session_into(base::JsonReader& reader, Session& session) {
  return detail::read_record_into<Session>(reader, session);
}

void write_session_json(const Session& session, base::JsonWriter& out) {
  detail::write_record(out, session);
}

std::string session_json_pretty(const Session& session) {
  return to_json_text(session, JsonStyle::Pretty);
}

std::string session_response(const Session& session) {
  return to_json_text(session);
}

std::string session_json_text(const std::optional<Session>& session) {
  return to_json_text(session);
}

std::string write_session_list_json(const std::vector<Session>& sessions) {
  return to_json_text(sessions);
}

// The ordered JSON type keeps keys in the order they were added; the library's plain type would
// sort them by name and lose the table's order.
nlohmann::ordered_json session_to_value(const Session& session) {
  return to_json_value(session);
}

nlohmann::ordered_json context_to_value(const Context& context) {
  return to_json_value(context);
}

nlohmann::ordered_json compacted_to_value(const Compacted& compacted) {
  return to_json_value(compacted);
}

// Each refusal gives the same empty result, so the caller cannot tell a damaged file from a chat
// that is left out on purpose.
std::optional<Session> read_chat_dir_entry(const Result<std::string>& session_file,
                                           std::string_view entry_name,
                                           const std::set<std::string>& leave_out) {
  if (!session_file) return std::nullopt;
  auto session = parse_session_json(*session_file);
  // The parse result is tested first because the id may be looked at only when there is a record.
  if (!session || session->id != entry_name) return std::nullopt;
  if (left_out_of_chat_list(*session, leave_out)) return std::nullopt;
  // The record sits inside a result object, so a plain return would copy all its strings and
  // lists; the move hands them over.
  return std::move(*session);
}

// For an imported chat with id "c9" and agent session id "a1", the set is searched for "a1"; "c9"
// is tried only when there is no agent session id. A chat that is not imported is never left out,
// whatever the set holds.
bool left_out_of_chat_list(const Session& session, const std::set<std::string>& leave_out) {
  return session.imported && !leave_out.empty() && leave_out.contains(session.harness_session_id.value_or(session.id));
}

// The optional members count by being present, so even an empty note or pin text shows use. A
// missing title source compares unequal to "user" and adds nothing. A title or a hidden flag alone
// is no sign of use.
bool chat_record_shows_use(const Session& chat) {
  return chat.msg_count != 0 || chat.harness_session_id || chat.pending_note || chat.imported || chat.pinned ||
         chat.archived || chat.title_source == "user" || chat.status == "running";
}

}  // namespace lumo::records
