// A temporary home with the live voice session's state over it: the windows' events recorded, a
// voice session's handles, contexts of chat voices and of the cross-chat voice, and the answers
// the tools put on a voice's queue.
#pragma once

#include "CaptureLogger.h"
#include "Eventually.h"
#include "FakeClock.h"
#include "TempDir.h"
#include "backend/AnalyticsQueue.h"
#include "base/Runtime.h"
#include "harness/histories/SessionsSync.h"
#include "platform/Analytics.h"
#include "platform/DataFolder.h"
#include "platform/RequestQueue.h"
#include "platform/TurnNeighbours.h"
#include "platform/TurnRegistry.h"
#include "platform/TurnStop.h"
#include "store/AgentCatalogSnapshot.h"
#include "store/AgentIndexCache.h"
#include "store/ContextFigures.h"
#include "store/EventSink.h"
#include "turn/RequestSending.h"
#include "turn/ReviewState.h"
#include "turn/TurnNeighbours.h"
#include "voice/audio/MicState.h"
#include "voice/audio/ReplyAudio.h"
#include "RelaysChatVoice.h"
#include "voice/delivery/AgentRoad.h"
#include "voice/tools/VoiceDelivery.h"
#include "voice/tools/AgentToolParts.h"
#include "voice/tools/EventHandling.h"
#include "voice/live/VoiceSessionState.h"
#include "voice/audio/MicRoute.h"
#include "voice/live/RelayQueue.h"
#include "voice/live/SpokenRequests.h"
#include "voice/tools/ToolDispatch.h"
#include "voice/live/VoiceContext.h"
#include "workspace/SetupTable.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <array>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace lumo::voice::live {

class WindowEvents final : public store::EventSink {
 public:
  void broadcast(std::string_view event, std::string payload) override {
    std::lock_guard guard(m_mutex);
    m_events.emplace_back(std::string(event), std::move(payload));
  }
  std::vector<std::pair<std::string, std::string>> events() const {
    std::lock_guard guard(m_mutex);
    return m_events;
  }
  // The payloads of one event name, in order.
  std::vector<std::string> of(std::string_view name) const {
    std::vector<std::string> out;
    for (const auto& [event, payload] : events())
      if (event == name) out.push_back(payload);
    return out;
  }

 private:
  mutable std::mutex m_mutex;
  std::vector<std::pair<std::string, std::string>> m_events;
};

class NoProcesses final : public platform::AgentProcesses {
 public:
  std::shared_ptr<platform::ProcessGroup> find_child_group(platform::Pid) override { return nullptr; }
  bool child_alive(platform::Pid) override { return false; }
  bool process_runs(platform::Pid) override { return false; }
  void send_ctrl_c_to_group(platform::Pid) override {}
  void stop_child_group(platform::Pid) override {}
};

class RecordingNeighbours final : public LiveEventNeighbours {
 public:
  void record_conversation_line(const VoiceContext&, std::string_view role, std::string_view text) override {
    std::lock_guard guard(mutex);
    lines.emplace_back(std::string(role), std::string(text));
  }
  void run_send_check(VoiceContext, std::uint64_t send_calls, std::string user_words,
                      std::string reply) override {
    std::lock_guard guard(mutex);
    checks.push_back(std::to_string(send_calls) + "|" + user_words + "|" + reply);
  }

  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> lines;
  std::vector<std::string> checks;
};

// Agents as ready as a test says (none installed unless told), Claude Code's models "Opus" and
// "Sonnet" with three effort levels for every ready agent.
class SetReadiness final : public store::AgentReadinessSource {
 public:
  store::AgentReadiness harness_readiness(records::HarnessId agent) override {
    std::lock_guard guard(m_mutex);
    return m_ready[static_cast<std::size_t>(agent)];
  }
  void set(records::HarnessId agent, store::AgentReadiness readiness) {
    std::lock_guard guard(m_mutex);
    m_ready[static_cast<std::size_t>(agent)] = readiness;
  }

 private:
  std::mutex m_mutex;
  std::array<store::AgentReadiness, 6> m_ready{};
};
class TwoModels final : public store::AgentModels {
 public:
  bool note_context_window(records::HarnessId, std::string_view, std::optional<std::string_view>,
                           std::uint64_t) override {
    return false;
  }
  std::optional<records::ModelCatalog> model_catalog_for(records::HarnessId, std::string_view, bool) override {
    records::ModelCatalog catalog;
    catalog.models = {records::ModelInfo{.id = "opus", .label = "Opus", .is_default = true},
                      records::ModelInfo{.id = "sonnet", .label = "Sonnet"}};
    catalog.effort_levels = {"low", "medium", "high"};
    return catalog;
  }
};

struct LiveRig;

// The chats' agents as the rig's spoken requests meet them: no chat is busy or being set up, the
// queue answers as the rig's send mode says, and a turn ends with the rig's reply or failure;
// each request the road takes is recorded as the rig's send.
class RigRoad final : public delivery::AgentRoad {
 public:
  explicit RigRoad(LiveRig& rig) : m_rig(rig) {}
  std::optional<std::string> active_chat_id() override;
  platform::TurnState chat_busy_state(std::string_view) override { return platform::TurnState::NotRunning; }
  bool workspace_setup_busy(std::string_view) override { return false; }
  bool chat_being_deleted(std::string_view sid) override;
  bool steer_running_turn(std::string_view, std::string_view) override { return false; }
  delivery::Enqueue enqueue_spoken_request(std::string_view folder, std::string_view sid, std::string request_text,
                                           std::string task_text, std::uint64_t in_flight) override;
  void schedule_chat_title(std::string_view, std::string_view, std::string_view) override {}
  delivery::AgentTurnEnd start_turn(delivery::AgentTurn turn) override;
  void wait_for_turn_end(std::string_view, std::uint64_t, std::chrono::seconds) override {}
  std::optional<records::HarnessId> other_installed_agent(std::string_view, records::HarnessId) override {
    return std::nullopt;
  }

 private:
  void record(std::string_view folder, std::optional<std::string> sid, std::string text, std::string task);
  LiveRig& m_rig;
};

// The application as the rig's agent tools meet it: the backend's pick answers the rig's
// `pick_answer` and keeps the bodies, a hand-over is recorded and answers as the rig says, and the
// summary of the chats the words name is the rig's `tasks_summary`.
class RigAgents final : public AgentToolSide {
 public:
  explicit RigAgents(LiveRig& rig) : m_rig(rig) {}
  void agent_pick(records::JsonValue body, AgentPickDone done) override;
  Result<std::string> hand_over(std::string_view folder, std::string_view agent,
                                const std::optional<turn::ModelChoice>& model, const std::optional<std::string>& effort,
                                const std::optional<std::string>& task) override;
  std::optional<records::JsonValue> read_tasks_summary(std::string_view words) override;

 private:
  LiveRig& m_rig;
};

// The chats as the rig's session tools meet them: the project's previous chats are the agents'
// histories; only "sid-2" opens, only a pull request with a number starts "sid-new"; each ask is
// noted in the rig's `asked`, and a typed request is recorded as the rig's send.
class RigSessions final : public VoiceSessionChats {
 public:
  explicit RigSessions(LiveRig& rig) : m_rig(rig) {}
  std::string describe_sessions(std::string_view folder) override;
  Result<std::string> open_chat(std::string_view target) override;
  Result<VoiceNewChat> start_chat_from_github(std::string_view project, std::string_view kind,
                                              std::uint64_t number) override;
  Result<turn::SendResult> send_request(const turn::TypedRequest& request) override;

 private:
  LiveRig& m_rig;
};

struct LiveRig {
  LiveRig() {
    std::filesystem::create_directories(home.path() / ".lumo");
    std::filesystem::create_directories(project);
  }

  void write_config(const nlohmann::ordered_json& config) {
    testing::write_text(home / ".lumo/config.json", config.dump());
  }

  // A voice's context with its own cells; `queue` receives what is posted on its link.
  VoiceContext context(std::string key, std::optional<std::string> sid) {
    VoiceContext made{
        std::move(key), project, "Puck", std::move(sid),
        std::make_shared<VoiceCells>(replies, route, std::make_shared<std::atomic<std::uint64_t>>(0),
                                     std::make_shared<std::atomic<bool>>(false))};
    std::lock_guard lock(made.link().outbound.lock);
    made.link().outbound.value = queue;
    return made;
  }
  // The voice session runs (its handles are there), with these voices open.
  void open_voices(const std::vector<VoiceContext>& contexts) {
    {
      std::lock_guard lock(session.handles.lock);
      session.handles.value.emplace(VoiceHandles{std::make_shared<std::atomic<bool>>(false), route, replies,
                                                 std::make_shared<std::atomic<bool>>(false),
                                                 std::make_shared<std::atomic<std::uint64_t>>(0),
                                                 std::make_shared<std::atomic<bool>>(false)});
    }
    std::lock_guard lock(session.voices.lock);
    for (const VoiceContext& context : contexts)
      session.voices.value.push_back(VoiceEntry{context, std::make_shared<std::atomic<bool>>(false), "Puck"});
  }
  std::vector<VoiceOutbound> posted() {
    std::vector<VoiceOutbound> out;
    while (auto item = queue->try_recv())
      out.push_back(std::move(*item));
    return out;
  }
  // The tool answers posted from now on, by call id ("name: response" as compact JSON), once
  // `count` of them have arrived (tasks answer from the runtime's threads); fewer after 10 s.
  std::map<std::string, std::string> tool_answers(std::size_t count) {
    std::map<std::string, std::string> by_id;
    testing::eventually([&] {
      for (const VoiceOutbound& item : posted()) {
        if (!item.tool_response) continue;
        const nlohmann::ordered_json element =
            nlohmann::ordered_json::parse(item.payload).at("toolResponse").at("functionResponses").at(0);
        by_id[element.at("id").get<std::string>()] =
            element.at("name").get<std::string>() + ": " + element.at("response").dump();
      }
      return by_id.size() >= count;
    });
    return by_id;
  }
  std::vector<std::string> analytics_names() const {
    std::vector<std::string> names;
    for (const backend::AnalyticsEvent& event : analytics.queued())
      names.push_back(event.name);
    return names;
  }

  testing::TempDir home;
  // A project folder of the user's.
  std::string project = (home / "proj").string();
  testing::FakeClock clock;
  testing::CaptureLogger log;
  platform::DataFolder data{home.path(), clock, log};
  WindowEvents windows;
  backend::NoAnalyticsSender sender;
  backend::AnalyticsQueue analytics{data, sender};
  audio::ReplyAudio replies;
  VoiceActivityFlags flags;
  MicRoute route{flags, [](audio::TurnStats, std::string_view, std::uint8_t) {}};
  OutboundSender queue = std::make_shared<OutboundQueue>();
  GeminiSession session;
  NoProcesses processes;
  platform::NoKeptClaudeProcesses kept;
  platform::TurnRegistry turns{clock, log, processes, kept};
  platform::RequestQueue request_queue{turns, clock};
  platform::NoAnalytics setup_analytics;
  workspace::SetupTable setups{setup_analytics};
  turn::PlainActiveChat active_chat;
  turn::NoActiveChatView no_active_chat;
  turn::ReviewState review;
  RecordingNeighbours neighbours;
  ToolCallStarts starts;
  std::vector<PendingRelay> dropped;
  int reconciles = 0;
  // The relays dropped (their text after "<reason>:") and the voices' reconciles asked for.
  struct RelaySides final : SpeechDrops, VoiceReconciler {
    LiveRig& rig;
    explicit RelaySides(LiveRig& owner) : rig(owner) {}
    void report_speech_dropped(const PendingRelay& relay, std::uint64_t, std::string_view why) override {
      rig.dropped.push_back(relay);
      rig.dropped.back().text = std::string(why) + ":" + relay.text;
    }
    void spawn_reconcile_voices() override { ++rig.reconciles; }
  } relay_sides{*this};
  VoiceRelays relays{RelayQueueParts{session, turns, clock, relay_sides, relay_sides}};
  // The agent tools' side, made before the runtime so that no task outlives it: the backend's agent pick answers `pick_answer` (none: it gave none)
  // and keeps the bodies; a hand-over is recorded as "<agent>|<model id>|<effort>|<task>" and
  // answers `hand_over_text`, or fails with `hand_over_failure`.
  std::mutex agent_mutex;
  SetReadiness readiness;
  TwoModels models;
  std::optional<nlohmann::ordered_json> pick_answer;
  std::vector<nlohmann::ordered_json> pick_bodies;
  std::vector<std::string> hand_overs;
  std::string hand_over_text = "Switched.";
  std::optional<std::string> hand_over_failure;
  std::optional<nlohmann::ordered_json> tasks_summary;
  std::vector<std::string> summary_words;
  RigAgents agent_side{*this};
  AgentToolParts agent_parts{.active_chat = active_chat,
                             .turns = turns,
                             .readiness = readiness,
                             .models = models,
                             .side = agent_side,
                             .inflight = session.inflight_requests,
                             .todos = {}};
  // What the requests by voice reach, made before the runtime so that no delivery outlives it.
  std::mutex sent_mutex;
  std::vector<turn::TypedRequest> sent;
  std::optional<std::string> send_failure;
  harness::TurnFailureKind send_failure_kind = harness::TurnFailureKind::Other;  // of send_failure
  // The requests by voice in flight for the sent request's chat while it was being sent.
  std::vector<std::string> in_flight_at_send;
  // What the chat's queue does with a request: "queued", or "sent" (a turn starts).
  std::string send_mode = "queued";
  std::optional<std::string> deleting_chat;  // the chat being deleted, when one is
  // The task texts the agents were given, in the order of `sent`.
  std::vector<std::string> sent_tasks;
  // The reply a turn ends with.
  std::string turn_reply;
  bool turn_stopped = false;  // the turn that answers send_claude was stopped
  RigRoad road{*this};
  RelaysChatVoice chat_voice{relays};
  delivery::VoiceDeliveryParts delivery{road, windows, chat_voice, nullptr};
  base::Runtime runtime{base::RuntimeOptions{}, log, base::Clock::system()};
  // The screen as the screenshot tool captures it: PNG bytes by display, or why there are none.
  CaptureDisplaysPng capture = [](bool) -> Result<std::vector<std::pair<int, std::string>>> {
    return Error("no screen in this test");
  };
  store::AgentIndexCache agent_index{data};
  RigSessions sessions{*this};
  VoiceToolDispatch tools{
      VoiceToolParts{ToolAnswerParts{starts, data, clock, log, &analytics}, runtime, relays, agent_parts,
                     ScreenshotToolParts{windows, active_chat, [this](bool all) { return capture(all); }},
                     {}, nullptr, sessions, &delivery}};
  // What the chat tools were asked to do, in order ("open <target>", "start <project>|<kind>|<n>").
  std::vector<std::string> asked;
  LiveEventParts parts{data, clock, log, windows, turns, active_chat, review, session, tools, neighbours};
};

inline void RigAgents::agent_pick(records::JsonValue body, AgentPickDone done) {
  std::optional<records::JsonValue> answer;
  {
    std::lock_guard guard(m_rig.agent_mutex);
    m_rig.pick_bodies.push_back(body.get());
    if (m_rig.pick_answer) answer = records::JsonValue(*m_rig.pick_answer);
  }
  done(std::move(answer));
}

inline Result<std::string> RigAgents::hand_over(std::string_view, std::string_view agent,
                                                const std::optional<turn::ModelChoice>& model,
                                                const std::optional<std::string>& effort,
                                                const std::optional<std::string>& task) {
  std::lock_guard guard(m_rig.agent_mutex);
  m_rig.hand_overs.push_back(std::string(agent) + "|" + (model ? model->id : "") + "|" + effort.value_or("") + "|" +
                             task.value_or(""));
  if (m_rig.hand_over_failure) return Error(*m_rig.hand_over_failure);
  return m_rig.hand_over_text;
}

inline std::optional<records::JsonValue> RigAgents::read_tasks_summary(std::string_view words) {
  std::lock_guard guard(m_rig.agent_mutex);
  m_rig.summary_words.emplace_back(words);
  if (!m_rig.tasks_summary) return std::nullopt;
  return records::JsonValue(*m_rig.tasks_summary);
}

inline std::string RigSessions::describe_sessions(std::string_view folder) {
  return harness::describe_project_sessions(m_rig.data, m_rig.agent_index, folder);
}

inline Result<std::string> RigSessions::open_chat(std::string_view target) {
  std::lock_guard guard(m_rig.sent_mutex);
  m_rig.asked.push_back(fmt::format("open {}", target));
  if (target != "sid-2") return Error(fmt::format("no chat {}", target));
  return std::string("Now talking to p/root \"Two\".");
}

inline Result<VoiceNewChat> RigSessions::start_chat_from_github(std::string_view project, std::string_view kind,
                                                                std::uint64_t number) {
  std::lock_guard guard(m_rig.sent_mutex);
  m_rig.asked.push_back(fmt::format("start {}|{}|{}", project, kind, number));
  if (kind != "pr" || number == 0) return Error("need kind (pr | issue) and the number from find_target");
  return VoiceNewChat{"Started.", m_rig.project, "sid-new", "Work on PR 12"};
}

inline Result<turn::SendResult> RigSessions::send_request(const turn::TypedRequest& request) {
  std::lock_guard guard(m_rig.sent_mutex);
  m_rig.sent.push_back(request);
  m_rig.in_flight_at_send = m_rig.session.inflight_requests.inflight_voice_requests(request.sid.value_or(""));
  if (m_rig.send_failure) return Error(*m_rig.send_failure);
  return turn::SendResult{m_rig.send_mode, std::nullopt};
}

inline std::optional<std::string> RigRoad::active_chat_id() { return m_rig.active_chat.active_chat_id(); }

inline bool RigRoad::chat_being_deleted(std::string_view sid) {
  return m_rig.deleting_chat == sid;
}

inline void RigRoad::record(std::string_view folder, std::optional<std::string> sid, std::string text,
                            std::string task) {
  std::lock_guard guard(m_rig.sent_mutex);
  turn::TypedRequest request;
  request.folder = std::string(folder);
  request.text = std::move(text);
  request.sid = std::move(sid);
  request.spoken = true;
  m_rig.sent.push_back(std::move(request));
  m_rig.sent_tasks.push_back(std::move(task));
  m_rig.in_flight_at_send = m_rig.session.inflight_requests.inflight_voice_requests(m_rig.sent.back().sid.value_or(""));
}

inline delivery::Enqueue RigRoad::enqueue_spoken_request(std::string_view folder, std::string_view sid,
                                                         std::string request_text, std::string task_text,
                                                         std::uint64_t in_flight) {
  {
    std::lock_guard guard(m_rig.sent_mutex);
    if (m_rig.send_mode != "queued") return delivery::Enqueue{delivery::EnqueueKind::StartNow, std::nullopt};
  }
  record(folder, std::string(sid), std::move(request_text), std::move(task_text));
  // No chat's work runs here, so the queue sends the request at once, and its turn ends the
  // request's in-flight record, as the program's queue does once the chat's work is over.
  m_rig.session.inflight_requests.finish_inflight_voice_request(in_flight);
  return delivery::Enqueue{delivery::EnqueueKind::Queued, std::nullopt};
}

inline delivery::AgentTurnEnd RigRoad::start_turn(delivery::AgentTurn turn) {
  record(turn.folder, turn.target, turn.request_text, turn.task_text);
  if (turn.on_chat && turn.target) turn.on_chat(*turn.target);
  std::lock_guard guard(m_rig.sent_mutex);
  if (m_rig.send_failure) return delivery::AgentTurnEnd{m_rig.send_failure, m_rig.send_failure_kind, {}};
  return delivery::AgentTurnEnd{std::nullopt, harness::TurnFailureKind::Other, m_rig.turn_reply, m_rig.turn_stopped};
}

}  // namespace lumo::voice::live
