#include "turn/AgentEventSink.h"

#include "base/Clock.h"
#include "base/Ids.h"
#include "base/JsonWriter.h"
#include "base/Log.h"
#include "base/Text.h"
#include "base/Uuid.h"
#include "platform/DataFolder.h"
#include "platform/LiveEvents.h"
#include "platform/RunningTurn.h"
#include "platform/TurnRegistry.h"
#include "store/ChatSetters.h"
#include "store/ChatTasks.h"
#include "store/SaidPending.h"
#include "store/Transcript.h"
#include "turn/SessionEvents.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace lumo::turn {

using Json = nlohmann::ordered_json;

template <class... Fs>
struct Overload : Fs... {
  using Fs::operator()...;
};

static std::string read_text_or_empty(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::optional<TaskSummary> summarise_tasks(std::string_view tasks_json) {
  Json list = Json::parse(tasks_json, nullptr, false);
  if (!list.is_array() || list.empty()) return std::nullopt;
  TaskSummary summary;
  std::optional<std::string> ongoing;
  std::optional<std::string> pending;
  for (const Json& task : list) {
    if (!task.is_object()) continue;
    ++summary.total;
    const std::string status = task.contains("status") && task["status"].is_string() ? task["status"].get<std::string>() : "";
    const std::string title = task.contains("title") && task["title"].is_string() ? task["title"].get<std::string>() : "";
    if (status == "done") ++summary.done;
    if (status == "ongoing" && !ongoing) ongoing = title;
    if (status == "pending" && !pending) pending = title;
  }
  if (summary.total == 0) return std::nullopt;
  summary.current = ongoing ? *ongoing : pending ? *pending : std::string();
  return summary;
}

void TurnEventSink::emit(Json event) { m_services.events.emit_stamped(m_context.sid, std::move(event)); }

base::JsonWriter TurnEventSink::event_writer() const {
  return base::JsonWriter(base::JsonStyle::Compact, m_event_head);
}

void TurnEventSink::emit_written(base::JsonWriter& event, std::uint64_t now) {
  m_services.events.emit_stamped_written(m_context.sid, event.take(), m_event_head.size(),
                                         live_stamp_time(now));
}

std::uint64_t TurnEventSink::live_stamp_time(std::uint64_t now) const {
  base::Clock& live_clock = m_services.events.live().clock();
  return &live_clock == &m_services.clock ? now : live_clock.now_unix_ms();
}

void TurnEventSink::note_activity(const records::AcpEvent& event, std::uint64_t now) {
  if (!m_context.running) return;
  if (!m_process_noted) {
    if (const int pid = m_context.running->pid.load(); pid > 0) {
      m_process_noted = true;
      m_services.neighbours.agent_process(m_context.folder, m_context.sid, pid);
    }
  }
  const bool activity = std::holds_alternative<records::AcpText>(event) ||
                        std::holds_alternative<records::AcpThought>(event) ||
                        std::holds_alternative<records::AcpTool>(event) ||
                        std::holds_alternative<records::AcpPlan>(event) ||
                        std::holds_alternative<records::AcpPermission>(event) ||
                        std::holds_alternative<records::AcpSub>(event) ||
                        std::holds_alternative<records::AcpSubStep>(event) ||
                        std::holds_alternative<records::AcpSubText>(event);
  if (activity) {
    platform::RunningTurn::set_once(m_context.running->first_output_at, now);
    // The sink is the field's only writer, and a stream brings many items within one millisecond.
    if (m_context.running->last_activity_at.load(std::memory_order_relaxed) != now)
      m_context.running->last_activity_at.store(now);
  } else if (std::holds_alternative<records::AcpCommands>(event) || std::holds_alternative<records::AcpSession>(event)) {
    platform::RunningTurn::set_once(m_context.running->first_event_at, now);
  }
}

void TurnEventSink::handle(const records::AcpEvent& event) {
  // One reading of the clock serves the item's activity time, its log times and its live stamp:
  // an agent's stream brings thousands of items a second.
  const std::uint64_t now = m_services.clock.now_unix_ms();
  note_activity(event, now);
  TurnLog& log = *m_context.log;
  std::visit(
      Overload{
          [&](const records::AcpText& text) {
            {
              std::lock_guard guard(log.mutex);
              if (!log.items.empty() && std::holds_alternative<TextItem>(log.items.back()))
                std::get<TextItem>(log.items.back()).text += text.text;
              else
                log.items.emplace_back(TextItem{text.text});
            }
            m_services.events.emit_stamped_chunk(m_context.sid, m_event_head, records::AcpText::kind, text.text,
                                               live_stamp_time(now));
          },
          [&](const records::AcpThought& thought) {
            {
              std::lock_guard guard(log.mutex);
              if (!log.items.empty() && std::holds_alternative<ThoughtItem>(log.items.back())) {
                auto& last = std::get<ThoughtItem>(log.items.back());
                last.text += thought.text;
                last.last_ms = now;
              } else {
                log.items.emplace_back(ThoughtItem{thought.text, now, now});
              }
            }
            m_services.events.emit_stamped_chunk(m_context.sid, m_event_head, records::AcpThought::kind, thought.text,
                                               live_stamp_time(now));
          },
          [&](const records::AcpTool& tool) {
            base::JsonWriter shown = event_writer();
            bool show = false;
            {
              std::lock_guard guard(log.mutex);
              show = merge_tool_update(log, std::nullopt, tool.id, tool.title, tool.tool_kind, tool.status,
                                       tool.output, now, shown);
            }
            if (show) emit_written(shown, now);
          },
          [&](const records::AcpSubStep& step) {
            base::JsonWriter shown = event_writer();
            bool show = false;
            {
              std::lock_guard guard(log.mutex);
              show = merge_tool_update(log, step.parent, step.id, step.title, step.tool_kind, step.status,
                                       step.output, now, shown);
            }
            if (show) emit_written(shown, now);
          },
          [&](const records::AcpPlan& plan) {
            std::vector<Json> items;
            for (const records::PlanItem& item : plan.items)
              items.push_back(records::plan_item_to_value(item));
            std::vector<store::PlanEntry> entries;
            for (const records::PlanItem& item : plan.items)
              entries.push_back({item.content, item.status, item.priority});
            store::save_chat_tasks(m_services.events.data(), m_context.folder, m_context.sid,
                                   store::task_items_from_update(entries));
            {
              std::lock_guard guard(log.mutex);
              const bool marked = std::any_of(log.items.begin(), log.items.end(), [](const TurnItem& item) {
                return std::holds_alternative<TaskMarkItem>(item);
              });
              if (!marked) log.items.emplace_back(TaskMarkItem{});
            }
            emit(records::acp_event_to_value(event));
          },
          [&](const records::AcpPermission& permission) {
            {
              std::lock_guard guard(log.mutex);
              if (permission.decision == "denied") log.last_denied = permission.title;
              log.items.emplace_back(PermissionItem{permission.title, permission.decision});
            }
            emit(records::acp_event_to_value(event));
          },
          [&](const records::AcpUser& user) {
            {
              std::lock_guard guard(log.mutex);
              insert_before_trailing_reply(log, UserItem{user.text});
            }
            Json shown = Json::object();
            shown["kind"] = "user";
            shown["text"] = user.text;
            emit(std::move(shown));
          },
          [&](const records::AcpSubText& sub_text) {
            {
              std::lock_guard guard(log.mutex);
              auto* last = log.items.empty() ? nullptr : std::get_if<SubTextItem>(&log.items.back());
              if (last && last->parent == sub_text.parent)
                last->text += sub_text.text;
              else
                log.items.emplace_back(SubTextItem{sub_text.parent, sub_text.text});
            }
            Json shown = Json::object();
            shown["kind"] = "text";
            shown["parent"] = sub_text.parent;
            shown["text"] = sub_text.text;
            emit(std::move(shown));
          },
          [&](const records::AcpSub& sub) {
            base::JsonWriter shown = event_writer();
            bool show = false;
            {
              std::lock_guard guard(log.mutex);
              for (TurnItem& item : log.items) {
                auto* tool = std::get_if<ToolItem>(&item);
                if (!tool || tool->id != sub.id) continue;
                tool->tool_kind = "agent";
                if (!tool->sub) tool->sub = SubInfo{.start = tool->started_ms};
                if (!sub.sub_type.empty()) tool->sub->type = sub.sub_type;
                if (!sub.task.empty()) tool->sub->task = sub.task;
                if (sub.ended) {
                  tool->sub->end = now;
                  tool->ended_ms = now;
                }
                if (!sub.result.empty()) tool->output = cut_tool_output(sub.result);
                if (!sub.status.empty()) tool->status = sub.status == "failed" ? "failed" : "completed";
                tool_item_event(shown, *tool);
                show = true;
                break;
              }
            }
            if (show) emit_written(shown, now);
          },
          [&](const records::AcpSession& session) {
            // The id later names the agent's own session files: only a plain id is kept.
            if (base::is_valid_chat_id(session.id))
              store::set_harness_session_id(m_services.events.data(), m_context.folder, m_context.sid, session.id);
            else if (!session.id.empty())
              m_services.events.data().log().line("[lumo] an agent reported a session id that is no plain id; not kept");
          },
          [&](const records::AcpNotice& notice) {
            Json note = Json::object();
            note["kind"] = "note";
            note["text"] = notice.text;
            m_services.events.record_and_emit(m_context.folder, m_context.sid, note, note);
          },
          [&](const records::AcpRetry& retry) {
            // Live only: the chat shows the agent's retries while it waits for the model; the
            // turn's outcome tells how they ended.
            emit(records::acp_event_to_value(retry));
          },
          [&](const records::AcpContext& context) {
            m_services.neighbours.context_used(m_context.folder, m_context.sid, context.used, context.size,
                                               context.cost);
          },
          [&](const records::AcpCompacted&) {},
          [&](const records::AcpCommands& commands) {
            std::vector<records::Cmd> kept = records::clean_reported_commands(m_context.agent, commands.list);
            if (!kept.empty()) m_services.neighbours.agent_commands(m_context.folder, m_context.agent, kept);
          },
          [&](const records::AcpDone&) { end_of_turn(); },
      },
      event);
}

std::optional<TaskSummary> TurnEventSink::task_summary() const {
  if (!m_context.tasks_path) return std::nullopt;
  const std::string now_text = read_text_or_empty(*m_context.tasks_path);
  if (base::trim(now_text) == base::trim(m_context.tasks_before)) return std::nullopt;
  return summarise_tasks(now_text);
}

void TurnEventSink::end_of_turn() {
  TurnLog& log = *m_context.log;
  const std::uint64_t now = m_services.clock.now_unix_ms();
  // A stopped turn's tools that were still going end as "stopped".
  auto running = m_services.turns.running_turn(m_context.sid);
  const std::optional<TaskSummary> summary = task_summary();
  const platform::DataFolder& data = m_services.events.data();
  store::ChatTimes times;
  {
    std::lock_guard guard(log.mutex);
    if (log.finished) return;  // a second "done" adds nothing
    if (running && running->stop_requested.load()) {
      for (TurnItem& item : log.items) {
        auto* tool = std::get_if<ToolItem>(&item);
        if (!tool || tool_status_final(tool->status)) continue;
        tool->status = "stopped";
        tool->ended_ms = now;
        tool->running = false;
        base::JsonWriter shown = event_writer();
        tool_item_event(shown, *tool);
        emit_written(shown, now);
      }
    }
    // The whole turn in one append, still under the log's lock so no spoken line comes between.
    const store::WrittenLines lines = store::append_transcript_texts(
        data, m_context.folder, m_context.sid, finish_turn_log(log, m_context.announce, summary));
    if (!lines.written) log.transcript_failed = true;
    times = lines.times;
    log.done_sent = true;
  }
  // The windows hear of the end as soon as the turn's lines are there; the chat's times follow,
  // a durable save of its record that neither they nor a spoken line waits for.
  Json done = Json::object();
  done["kind"] = "turn_done";
  emit(std::move(done));
  store::raise_chat_times(data, m_context.folder, m_context.sid, times);
}

bool TurnEventSink::record_entry(std::string_view kind, std::string_view entry) {
  TurnLog& log = *m_context.log;
  {
    std::lock_guard guard(log.mutex);
    if (log.finished) return false;
    log.items.emplace_back(EntryItem{std::string(kind), std::string(entry)});
  }
  // Stamped and kept with the turn's live events, so a window that opens the chat before the
  // turn's end shows it too.
  emit(Json::parse(entry, nullptr, false));
  return true;
}

bool TurnEventSink::record_said_line(std::string_view speaker, std::string_view line) {
  TurnLog& log = *m_context.log;
  {
    std::lock_guard guard(log.mutex);
    if (log.finished) return false;
    SaidItem said{std::string(speaker), std::string(line), base::new_uuid_v4(), m_services.clock.now_unix_ms()};
    store::append_said_pending(m_services.events.data(), m_context.folder, m_context.sid, said_entry(said));
    insert_before_trailing_reply(log, std::move(said));
  }
  Json shown = Json::object();
  shown["kind"] = speaker == "user" ? "user" : "said";
  shown["text"] = std::string(line);
  emit(std::move(shown));
  return true;
}

}  // namespace lumo::turn
