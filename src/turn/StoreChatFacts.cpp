#include "turn/StoreChatFacts.h"

#include "base/Clock.h"
#include "base/JsonTree.h"
#include "platform/DataFolder.h"
#include "platform/TurnRegistry.h"
#include "records/RecordWriter.h"
#include "store/ChatStore.h"
#include "store/EventSink.h"
#include "store/Transcript.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace lumo::turn {

bool is_known_chat_mode(std::string_view mode) {
  return mode == "auto" || mode == "ask-destructive" || mode == "ask" || mode == "plan";
}

StoreChatFacts::StoreChatFacts(const platform::DataFolder& data, platform::TurnRegistry* turns,
                               store::EventSink& events, std::function<bool()> auto_refused,
                               store::TodoSource todos, ChatNameCheck name_check)
    : m_data(data),
      m_turns(turns),
      m_events(events),
      m_auto_refused(std::move(auto_refused)),
      m_todos(todos ? std::move(todos) : [](std::string_view) { return std::vector<nlohmann::ordered_json>(); }),
      m_name_check(std::move(name_check)) {}

std::optional<std::string> StoreChatFacts::answer_names_another_chat(std::string_view answer,
                                                                     const std::optional<std::string>& card_sid) {
  if (!m_name_check) return std::nullopt;
  return m_name_check(answer, card_sid);
}

CardChatContext StoreChatFacts::card_context(std::string_view sid) {
  CardChatContext context;
  context.folder = store::find_session_in_any_project(m_data, sid);
  if (!context.folder) return context;
  const auto entries = store::read_transcript_tail(m_data, *context.folder, sid, 40);
  for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
    const std::string* kind = base::string_member(*entry, "kind");
    // A said line is the chat's voice speaking during a turn, not the agent.
    if (!kind || *kind != "agent" || base::bool_or(*entry, "said", false)) continue;
    if (const std::string* text = base::string_member(*entry, "text")) context.last_agent_message = *text;
    break;
  }
  if (auto tasks = store::read_chat_tasks(m_data, *context.folder, sid, m_todos)) {
    const auto list = base::parse_json(*tasks);
    if (list && list->is_array())
      for (const auto& task : *list) {
        const std::string* status = base::string_member(task, "status");
        if (!status || (*status != "ongoing" && *status != "in_progress")) continue;
        if (const std::string* title = base::string_member(task, "title")) context.step = *title;
        break;
      }
  }
  return context;
}

std::optional<std::string> StoreChatFacts::folder_of_chat(std::string_view sid) {
  return store::find_session_in_any_project(m_data, sid);
}

bool StoreChatFacts::chat_exists(std::string_view folder, std::string_view sid) {
  return store::load_session(m_data, folder, sid).has_value();
}

bool StoreChatFacts::stop_requested(std::string_view sid) {
  return m_turns && m_turns->running_turn_stop_requested(sid);
}

std::optional<std::string> StoreChatFacts::chat_title(std::string_view sid) {
  auto folder = store::find_session_in_any_project(m_data, sid);
  if (!folder) return std::nullopt;
  auto session = store::load_session(m_data, *folder, sid);
  if (!session) return std::nullopt;
  return session->title;
}

std::optional<std::string> StoreChatFacts::permission_mode(std::string_view folder, std::string_view sid) {
  auto session = store::load_session(m_data, folder, sid);
  if (!session) return std::nullopt;
  return session->permission_mode;
}

Result<std::string> StoreChatFacts::leave_plan_mode(std::string_view folder, std::string_view sid) {
  auto session = store::load_session(m_data, folder, sid);
  if (!session) return Error(fmt::format("The chat {} can't be read.", sid));
  // A chat the user took out of plan mode while its plan waited for approval keeps the mode they
  // picked: the approval must not hand Claude Code a freer mode than the chat shows.
  if (session->permission_mode != "plan") {
    if (!is_known_chat_mode(session->permission_mode))
      return Error(fmt::format("The chat's mode \"{}\" is not one Lumo knows.", session->permission_mode));
    return session->permission_mode;
  }
  std::string target = session->plan_prev.value_or("auto");
  if (target == "plan") target = "auto";
  if (!is_known_chat_mode(target))
    return Error(fmt::format("The chat's earlier mode \"{}\" is not one Lumo knows.", target));

  auto changed = store::update_session(m_data, folder, sid, [&](records::Session& record) {
    if (record.permission_mode != "plan") return store::Save::No;
    record.permission_mode = target;
    record.plan_prev.reset();
    record.plan_since.reset();
    return store::Save::Yes;
  });
  // The record is read back: only a mode that is on disk counts as left.
  auto saved = store::load_session(m_data, folder, sid);
  if (!changed || !saved || saved->permission_mode != target)
    return Error(fmt::format("The chat's mode couldn't be saved as \"{}\".", target));
  m_events.broadcast("lumo://session-changed", records::to_json_text(*saved));
  return target;
}

void StoreChatFacts::record_chat_event(std::string_view folder, std::string_view sid, const records::JsonValue& event) {
  // During a turn of the chat the entry goes into the turn's log, after the agent's text the chat
  // showed before it, which is written at the turn's end, and the turn sends it to the windows.
  const nlohmann::ordered_json& entry = event.get();
  const std::string* kind = entry.is_object() ? base::string_member(entry, "kind") : nullptr;
  const bool in_turn =
      m_turns && !sid.empty() && entry.is_object() && !entry.contains("ts") &&
      m_turns->running_turn_record_entry(sid, kind ? *kind : std::string(), base::compact_json(entry));
  if (in_turn) return;
  // The event reaches the windows; the transcript misses the line.
  (void)store::append_transcript_entry(m_data, folder, sid, entry);
  nlohmann::ordered_json payload = nlohmann::ordered_json::object();
  payload["sid"] = std::string(sid);
  payload["event"] = event.get();
  m_events.broadcast("lumo://session-event", base::compact_json(payload));
}

}  // namespace lumo::turn
