/*
 * Runs one turn of an agent session from the handshake to the stop reason. acp_session_turn
 * initialises the connection, continues an earlier session or opens a new one, applies the chat's
 * choices, sends the prompt and loops until it ends. Other threads reach it through StopFlag and
 * SteeringQueue, which change their state first and then call a wake, so that the connection's
 * wait looks again. Outcomes, notes and items go through TurnShared, and the return value carries
 * only an error.
 */
#include "harness/acp/detail/SessionTurn.h"

#include "base/JsonTree.h"
#include "base/Text.h"
#include "platform/Analytics.h"

#include <fmt/format.h>

namespace lumo::harness::acp::detail {

namespace {

// Bounds session/load, and session/new when it follows a failed continuation. The stall reports
// repeat three of these limits as plain milliseconds (120000, 5000 and 20000), so a change here
// has to be made there too.
constexpr auto kOpenLimit = std::chrono::seconds(120);
constexpr auto kCancelGrace = std::chrono::seconds(5);
// The one who steers waits 20 seconds while the turn waits up to 25 for the agent, so a caller can
// be told false before the agent's answer is in.
constexpr auto kSteerLimit = std::chrono::seconds(20);
constexpr auto kSteerAnswerLimit = std::chrono::seconds(25);

// An offer is told by presence: `"resume": {}` counts as offered, `"resume": null` doesn't.
bool present_json(const Json* value) {
  return value && !value->is_null();
}

// A stop reason in lower case without separators ("end_turn" becomes "endturn").
std::string reason_word(std::string_view wire) {
  std::string out;
  for (char c : wire)
    if (c != '_' && c != '-') out += c;
  return base::ascii_lower(out);
}

enum class WaitEnd { Answered, Stopped, TimedOut };

// A stop wins over an answer that is there at the same time, so callers may read the answer only
// after `Answered`.
WaitEnd wait_raced(Connection& connection, StopFlag& stop, const std::shared_ptr<Call>& call,
                   std::optional<base::MonoTime> deadline) {
  bool in_time = connection.wait([&] { return call->done() || stop.pending(); }, deadline);
  if (stop.take()) return WaitEnd::Stopped;
  return in_time ? WaitEnd::Answered : WaitEnd::TimedOut;
}

Json mcp_servers(const AcpSessionOptions& options) {
  Json list = Json::array();
  if (!options.mcp_server) return list;
  const AcpMcpServer& server = *options.mcp_server;
  Json env = Json::array();
  // nlohmann reads a brace list of pairs that each begin with a string as an object. A variable A
  // with the value 1 becomes `{"name": "A", "value": "1"}`, one entry of a list rather than a
  // member of a map.
  for (const auto& [name, value] : server.env) env.push_back(Json{{"name", name}, {"value", value}});
  Json args = Json::array();
  for (const std::string& arg : server.args) args.push_back(arg);
  list.push_back(Json{{"name", server.name}, {"command", server.command}, {"args", std::move(args)}, {"env", std::move(env)}});
  return list;
}

nlohmann::ordered_json stall_properties(records::HarnessId harness) {
  return {{"harness", std::string(records::harness_id_text(harness))}, {"recovered", true}};
}

}  // namespace

void StopFlag::give() {
  // Set before the wake is called, so that a wait it rouses already sees the stop.
  m_stopped.store(true);
  std::function<void()> wake;
  {
    std::lock_guard lock(m_mutex);
    // Copied so that it runs without `m_mutex` held. It can therefore still run after `set_wake`
    // replaced it, and what it captures has to stay valid until then.
    wake = m_wake;
  }
  if (wake) wake();
}

void StopFlag::set_wake(std::function<void()> wake) {
  std::lock_guard lock(m_mutex);
  m_wake = std::move(wake);
}

void SteerReply::answer(bool value) {
  // The steering caller checks and waits under this same mutex, so the verdict can't slip in
  // between the two.
  std::lock_guard lock(mutex);
  verdict = value;
  cv.notify_all();
}

// Tells the caller that no verdict will come, which ends its wait before the limit.
void SteerReply::drop() {
  std::lock_guard lock(mutex);
  dropped = true;
  cv.notify_all();
}

// False once the queue is closed, with nothing queued. The wake comes after the item is in and the
// lock is released, because the roused turn takes the same mutex in `has_items()`.
bool SteeringQueue::push(SteerMessage message) {
  {
    std::lock_guard lock(m_mutex);
    if (m_closed) return false;
    m_items.push_back(std::move(message));
  }
  if (m_wake) m_wake();
  return true;
}

std::optional<SteerMessage> SteeringQueue::pop() {
  std::lock_guard lock(m_mutex);
  if (m_items.empty()) return std::nullopt;
  SteerMessage message = std::move(m_items.front());
  m_items.pop_front();
  return message;
}

bool SteeringQueue::has_items() const {
  std::lock_guard lock(m_mutex);
  return !m_items.empty();
}

// Closing and emptying are one locked step, so a message is either refused by `push`, already
// popped by the turn, or dropped here; no caller is left waiting on a queue nobody reads.
void SteeringQueue::close() {
  std::deque<SteerMessage> left;
  {
    std::lock_guard lock(m_mutex);
    m_closed = true;
    left.swap(m_items);
  }
  for (SteerMessage& message : left) message.reply->drop();
}

Json acp_steering_params(const std::string& session_id, const std::string& text) {
  Json params = Json::object();
  params["sessionId"] = session_id;
  params["prompt"] = Json::array({Json{{"type", "text"}, {"text", text}}});
  params["_meta"] = Json{{"steering", Json{{"idleBehavior", "promptRequired"}}}};
  return params;
}

// Returns an error, or nothing once an outcome is set in `shared`. The outcome's session id is
// empty when the turn is cancelled before its prompt.
std::optional<AcpError> acp_session_turn(const AcpServices& services, Connection& connection, TurnShared& shared,
                                         StopFlag& stop, const SessionInputs& inputs) {
  base::Clock& clock = services.clock;
  const std::string harness_text(records::harness_id_text(inputs.harness));

  // 1-2. initialize, and what the agent offers.
  Json init_params = Json::object();
  init_params["protocolVersion"] = 1;
  // Compaction updates are asked for: Codex's adapter tells a compaction that failed only through
  // them, where its tool call for one stays in progress.
  init_params["clientCapabilities"] = Json{{"fs", Json{{"readTextFile", false}, {"writeTextFile", false}}},
                                           {"terminal", false},
                                           {"session", Json{{"compaction", Json::object()}}}};
  auto init = connection.request("initialize", std::move(init_params));
  // Raced against a stop, so that an agent that never answers can still be stopped.
  if (wait_raced(connection, stop, init, std::nullopt) == WaitEnd::Stopped) {
    shared.set_outcome("", "cancelled");
    return std::nullopt;
  }
  if (!init->answer()) return init->answer().error();
  const Json& caps = *init->answer();
  const Json* steering_flag = base::find_member_at(caps, {"_meta", "steering", "supported"});
  bool steering = steering_flag && steering_flag->is_boolean() && steering_flag->get<bool>();
  bool extra_dirs_offered = present_json(
      base::find_member_at(caps, {"agentCapabilities", "sessionCapabilities", "additionalDirectories"}));
  bool resume_offered =
      present_json(base::find_member_at(caps, {"agentCapabilities", "sessionCapabilities", "resume"}));
  // This one is a plain flag and must be true, unlike the two offers above, which count by being
  // present.
  const Json* load_flag = base::find_member_at(caps, {"agentCapabilities", "loadSession"});
  bool load_offered = load_flag && load_flag->is_boolean() && load_flag->get<bool>();

  // 3. What every session request carries.
  Json extra = Json::array();
  if (extra_dirs_offered)
    for (const std::string& dir : inputs.extra_dirs) extra.push_back(dir);
  // One builder for load, resume and new; only the first two carry an id. `extra` is an empty list
  // when the agent didn't offer additional directories.
  auto session_params = [&](const std::optional<std::string>& id) {
    Json params = Json::object();
    if (id) params["sessionId"] = *id;
    params["cwd"] = inputs.cwd;
    params["mcpServers"] = mcp_servers(inputs.options);
    params["additionalDirectories"] = extra;
    return params;
  };

  std::string session_id;
  std::optional<Json> config_options;
  // A missing or null "configOptions" clears the value, and apply_acp_config then gets a null
  // pointer.
  auto keep_options = [&](const Json& answer) {
    auto found = answer.is_object() ? answer.find("configOptions") : answer.end();
    if (answer.is_object() && found != answer.end() && !found->is_null())
      config_options = *found;
    else
      config_options.reset();
  };
  auto cancelled_before_prompt = [&] {
    shared.set_outcome("", "cancelled");
    return std::nullopt;
  };

  // 4-8. Continue the earlier session when there is one.
  bool open = false;
  if (inputs.resume_id) {
    // Set before the request goes out, so that updates arriving ahead of its answer already have
    // their session.
    shared.set_session(*inputs.resume_id);
    // Load is used only when it is the sole offer. With both offered, or neither, resume is tried,
    // and an error from it leads to a new session.
    if (load_offered && !resume_offered) {
      // Marks the updates that follow as a replay. It is cleared when the load succeeds or is
      // given up for a new session.
      shared.replay.store(true);
      // The limit runs from the request's sending.
      base::MonoTime deadline = clock.mono_now() + kOpenLimit;
      auto load = connection.request("session/load", session_params(inputs.resume_id));
      WaitEnd end = wait_raced(connection, stop, load, deadline);
      if (end == WaitEnd::Stopped) return cancelled_before_prompt();
      if (end == WaitEnd::TimedOut) {
        services.analytics.track_stall("agent", "load_timeout", 120000, stall_properties(inputs.harness));
      } else if (load->answer()) {
        // A load can succeed and still bring nothing back. With `require_replay` set and a count
        // of 0 the session isn't used, and a new one is opened.
        if (shared.replay_count.load() > 0 || !inputs.options.require_replay) {
          shared.replay.store(false);
          keep_options(*load->answer());
          session_id = *inputs.resume_id;
          open = true;
        }
      }
    } else {
      auto resume = connection.request("session/resume", session_params(inputs.resume_id));
      WaitEnd end = wait_raced(connection, stop, resume, std::nullopt);
      if (end == WaitEnd::Stopped) return cancelled_before_prompt();
      if (resume->answer()) {
        keep_options(*resume->answer());
        session_id = *inputs.resume_id;
        open = true;
      }
    }
    // A timeout, an error and a load without its required replay all end up here, so failing to
    // continue doesn't end the turn.
    if (!open) {
      // Fall back to a new session; until it is known every update is dropped.
      shared.set_session(std::string());
      shared.replay.store(false);
    }
  }

  // 9. A new session.
  if (!open) {
    // Without an earlier session there is no limit: the wait ends by an answer or a stop.
    std::optional<base::MonoTime> deadline;
    if (inputs.resume_id) deadline = clock.mono_now() + kOpenLimit;
    // The callback holds `shared` by reference, so it has to outlive the request.
    auto created = connection.request("session/new", session_params(std::nullopt), [&shared](const Json& answer) {
      const Json* startup = base::find_member_at(answer, {"_meta", "piAcp", "startupInfo"});
      if (startup && startup->is_string()) {
        std::lock_guard lock(shared.startup_mutex);
        shared.startup_text = startup->get<std::string>();
      }
    });
    WaitEnd end = wait_raced(connection, stop, created, deadline);
    if (end == WaitEnd::Stopped) return cancelled_before_prompt();
    if (end == WaitEnd::TimedOut) return AcpError::internal("the agent didn't answer");
    if (!created->answer()) return created->answer().error();
    const std::string* id = base::string_member(*created->answer(), "sessionId");
    if (!id) return AcpError{kInvalidParams, "the agent's new session has no id", std::nullopt};
    session_id = *id;
    shared.set_session(session_id);
    keep_options(*created->answer());
  }

  // 10-12. Stop checks around the chat's choices.
  if (stop.take()) return cancelled_before_prompt();
  std::optional<PendingRestore> restore = apply_acp_config(services, connection, shared, stop, inputs, session_id,
                                                          config_options ? &*config_options : nullptr);
  bool refused;
  {
    std::lock_guard lock(shared.note_mutex);
    refused = shared.note.has_value();
  }
  // A note means a refused model or mode. The model may have been changed before the mode was
  // refused, hence the restore before ending.
  if (refused) {
    restore_cursor_model(connection, clock, services.log, session_id, restore);
    shared.set_outcome(session_id, "refused");
    return std::nullopt;
  }
  // Catches a stop given while the choices were applied, where apply_acp_config merely returns
  // early.
  if (stop.take()) {
    restore_cursor_model(connection, clock, services.log, session_id, restore);
    return cancelled_before_prompt();
  }

  // 13. The prompt.
  const AcpSessionOptions& options = inputs.options;
  bool has_model_option = config_options && config_options->is_array() &&
                          std::any_of(config_options->begin(), config_options->end(), [](const Json& o) {
                            const std::string* c = base::string_member(o, "category");
                            return c && *c == "model";
                          });
  // Told only in a continued session that offers no model option although the chat has chosen a
  // model; a new session gets no such notice.
  if (!has_model_option && options.model && inputs.resume_id && session_id == *inputs.resume_id &&
      !base::is_blank(*options.model)) {
    std::optional<std::string> key;
    // Joins chat and model, so that one chat can be told again for another model.
    if (options.chat_key) key = *options.chat_key + "|" + *options.model;
    if (services.warned_models.note_once(key))
      shared.emit(records::AcpNotice{fmt::format("{} didn't let Lumo set this chat's model ({}), so it may answer on another one.",
                                                 harness_display_name(inputs.harness), *options.model)});
  }
  std::string text = inputs.prompt;
  // Only when an earlier session existed and this is a different one, which knows nothing of the
  // chat so far. The prompt is then the recap, the line "Now the user's message:" and the user's
  // text; an empty recap leaves the prompt alone.
  if (inputs.resume_id && options.recap && session_id != *inputs.resume_id) {
    std::string recap = options.recap();
    if (!recap.empty()) text = std::move(recap) + "Now the user's message:\n" + inputs.prompt;
  }
  // Emitted ahead of the request, so the session is told before anything the prompt brings.
  shared.emit(records::AcpSession{session_id});
  Json prompt_params = Json::object();
  prompt_params["sessionId"] = session_id;
  prompt_params["prompt"] = Json::array({Json{{"type", "text"}, {"text", std::move(text)}}});
  auto prompt = connection.request("session/prompt", std::move(prompt_params));

  auto queue = std::make_shared<SteeringQueue>([&connection] { connection.wake(); });
  if (steering && options.chat_key) {
    AcpActivityFn on_event = shared.on_event;
    base::Clock* steer_clock = &clock;
    platform::Analytics* analytics = &services.analytics;
    // Weak, so that a control called after the turn doesn't keep the queue alive: `lock()` then
    // gives nothing and the answer is false. The clock and the analytics are plain pointers and
    // must outlive the control.
    std::weak_ptr<SteeringQueue> weak = queue;
    services.turns.set_control(*options.chat_key, [weak, on_event, steer_clock, analytics](std::string_view said, bool show) {
      auto target = weak.lock();
      if (!target) return false;
      auto reply = std::make_shared<SteerReply>();
      // The limit runs from the ask, before the message can reach the agent: read after the push,
      // the clock could already show the agent's answer time, or a test's moved clock.
      const base::MonoTime until = steer_clock->mono_now() + kSteerLimit;
      if (!target->push(SteerMessage{std::string(said), reply})) return false;
      // Lets go of the queue before a wait of up to 20 seconds; the reply alone is enough to hear
      // the verdict.
      target.reset();
      std::unique_lock lock(reply->mutex);
      while (!reply->verdict && !reply->dropped && steer_clock->mono_now() < until)
        steer_clock->wait_until(reply->cv, lock, until);
      if (reply->verdict) {
        // Copied so that the lock can be released before `on_event` runs. The user's message is
        // shown only when the agent took it.
        bool verdict = *reply->verdict;
        lock.unlock();
        if (verdict && show && on_event) on_event(records::AcpUser{std::string(said)});
        return verdict;
      }
      lock.unlock();
      analytics->track_stall("agent", "steer_timeout", 20000, nlohmann::ordered_json{{"recovered", true}});
      return false;
    });
  }

  // 13.6 and 14: wait for the prompt's end while serving steering and stop.
  auto finish_answer = [&](Answer& answer) -> std::optional<AcpError> {
    if (!answer) {
      queue->close();
      return answer.error();
    }
    const std::string* reason = base::string_member(*answer, "stopReason");
    // An answer without a "stopReason" gives an empty word.
    shared.set_outcome(session_id, reason_word(reason ? *reason : ""));
    restore_cursor_model(connection, clock, services.log, session_id, restore);
    // Closed after the restore, so messages that came in during it are dropped here and their
    // callers stop waiting.
    queue->close();
    return std::nullopt;
  };
  // Shifts which check goes first, so that a steady flow of one kind can't hold back the others:
  // the rounds look in the order 0, 1, 2, then 1, 2, 0, then 2, 0, 1. Here 0 is the prompt's end,
  // 1 a stop and 2 a steering message.
  unsigned rotate = 0;
  while (true) {
    connection.wait([&] { return prompt->done() || stop.pending() || queue->has_items(); }, std::nullopt);
    for (unsigned k = 0; k < 3; ++k) {
      unsigned which = (rotate + k) % 3;
      if (which == 0 && prompt->done()) return finish_answer(prompt->answer());
      if (which == 1 && stop.take()) {
        // Set before the agent hears of the cancel, so what it sends in reaction finds the flag
        // already set.
        shared.cancel.store(true);
        // The grace runs from the cancel's sending, as the other limits do: read after it, the
        // clock could already show a time past the agent's reading of it.
        const base::MonoTime grace_end = clock.mono_now() + kCancelGrace;
        // The wait below ends the turn whether the agent heard it or not.
        (void)connection.notify("session/cancel", Json{{"sessionId", session_id}});
        bool ended = connection.wait([&] { return prompt->done(); }, grace_end);
        // A prompt that ends within the grace keeps its own stop reason: one that finished just
        // before the cancel still gives "endturn".
        if (ended) return finish_answer(prompt->answer());
        services.analytics.track_stall("agent", "cancel_ignored", 5000, stall_properties(inputs.harness));
        shared.set_outcome(session_id, "cancelled");
        queue->close();
        return std::nullopt;
      }
      if (which == 2) {
        if (auto message = queue->pop()) {
          // Bounded a little past the caller's own wait, so an agent that never answers can still be
          // stopped; the limit runs from the request's sending.
          const base::MonoTime answer_by = clock.mono_now() + kSteerAnswerLimit;
          auto call = connection.request("_session/steering", acp_steering_params(session_id, message->text));
          // Looks at the call alone: a stop or the prompt's end in the meantime is handled after
          // this wait.
          bool answered = connection.wait([&] { return call->done(); }, answer_by);
          bool verdict = false;
          if (!answered) {
            services.log.line("[lumo] acp steering: the agent didn't answer");
          } else if (call->answer()) {
            const std::string* outcome = base::string_member(*call->answer(), "outcome");
            // Only "injected" counts as taken. Another outcome, an error or silence gives false.
            verdict = outcome && *outcome == "injected";
          } else {
            services.log.line("[lumo] acp steering: " + call->answer().error().text());
          }
          message->reply->answer(verdict);
          // One message a round: the next round starts with a different check, even when more
          // messages are queued.
          break;
        }
      }
    }
    ++rotate;
  }
}

}  // namespace lumo::harness::acp::detail
