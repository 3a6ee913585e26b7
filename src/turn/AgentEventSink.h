// The event sink of one agent turn: every item the driver reads from the agent's stream, in the
// order it came, becomes the turn log's state, the chat's task list, agent session id, context
// figures and command cache, and the session events the windows show. At "done" the turn log is
// written to the transcript and "turn_done" is sent. Spoken lines join the turn through
// record_said_line, under the same log lock.
#pragma once

#include "records/ActivityItem.h"
#include "records/HarnessId.h"
#include "turn/SessionEvents.h"
#include "turn/TurnLog.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::base {
class Clock;
class JsonWriter;
}
namespace lumo::platform {
class TurnRegistry;
struct RunningTurn;
}  // namespace lumo::platform

namespace lumo::turn {

class SessionEvents;

// What the sink hands to its neighbours; one that takes nothing drops the item.
class SinkNeighbours {
 public:
  virtual ~SinkNeighbours() = default;
  // Context-window use and the turn's cost.
  virtual void context_used(std::string_view /*folder*/, std::string_view /*sid*/, std::uint64_t /*used*/,
                            std::uint64_t /*size*/, std::optional<double> /*cost*/) {}
  // The agent's slash commands, filtered, for the caches.
  virtual void agent_commands(std::string_view /*folder*/, records::HarnessId /*agent*/,
                              const std::vector<records::Cmd>& /*commands*/) {}
  // The agent's process, once the driver has started it (its pid).
  virtual void agent_process(std::string_view /*folder*/, std::string_view /*sid*/, int /*pid*/) {}
};
class NoSinkNeighbours final : public SinkNeighbours {};

// What the sink works with; all must outlive every sink.
struct SinkServices {
  SessionEvents& events;
  platform::TurnRegistry& turns;
  base::Clock& clock;
  SinkNeighbours& neighbours;
};

// Fixed when the turn starts.
struct SinkContext {
  std::string folder;
  std::string sid;
  records::HarnessId agent = records::HarnessId::Claude;
  std::string tasks_before;  // the chat's tasks.json as it was (empty when unreadable)
  std::optional<std::filesystem::path> tasks_path;
  std::shared_ptr<TurnLog> log;
  std::shared_ptr<platform::RunningTurn> running;
  bool announce = true;
};

class TurnEventSink {
 public:
  TurnEventSink(const SinkServices& services, SinkContext context)
      : m_services(services), m_context(std::move(context)), m_event_head(session_event_head(m_context.sid)) {}

  // One item of the agent's stream; called one at a time, in arrival order.
  void handle(const records::AcpEvent& event);
  // A spoken line of the running turn ("user" for the user's words, else the voice's speaker).
  // False when the turn log is finished already: the caller records the line itself.
  bool record_said_line(std::string_view speaker, std::string_view line);
  // A transcript entry of the chat made outside the agent's stream (its JSON object, without
  // "ts"), placed after what the turn has shown so far and sent to the windows as the turn's
  // events are. False when the turn log is finished already: the caller writes and sends it.
  bool record_entry(std::string_view kind, std::string_view entry);

  const SinkContext& context() const { return m_context; }

 private:
  void note_activity(const records::AcpEvent& event, std::uint64_t now);
  // The live stamp's "at" for an item read at `now` (the sink's clock): the same reading when the
  // live list keeps the same clock.
  std::uint64_t live_stamp_time(std::uint64_t now) const;
  void end_of_turn();
  std::optional<TaskSummary> task_summary() const;
  void emit(nlohmann::ordered_json event);
  // A writer of a live event's object after the chat's payload head, and its stamped send.
  base::JsonWriter event_writer() const;
  void emit_written(base::JsonWriter& event, std::uint64_t now);

  const SinkServices& m_services;
  SinkContext m_context;
  bool m_process_noted = false;
  std::string m_event_head;  // the chat's payload head, for the streamed chunks and the tool calls
};


// The task list's summary: done, total and the current task (first "ongoing", else first
// "pending"); nothing when the text has no tasks.
std::optional<TaskSummary> summarise_tasks(std::string_view tasks_json);

}  // namespace lumo::turn
