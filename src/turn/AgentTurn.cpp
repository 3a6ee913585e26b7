// The agent turn: preparation, the checkpoint, the request recorded and decorated, the attempts
// with their outcomes and recoveries, the stop path and the end-of-turn records.
#include "turn/TurnRunner.h"

#include "base/Clock.h"
#include "base/Log.h"
#include "base/Text.h"
#include "harness/AgentHistoryCut.h"
#include "harness/AgentSkill.h"
#include "harness/acp/AcpTurn.h"
#include "harness/OpencodeDb.h"
#include "platform/DataFolder.h"
#include "platform/SystemInfo.h"
#include "platform/TurnRegistry.h"
#include "snapshot/HandoffContext.h"
#include "store/ChatMemory.h"
#include "store/ChatSetters.h"
#include "store/ChatStore.h"
#include "store/ChatWorkFolder.h"
#include "store/Transcript.h"
#include "turn/PullRequestCheck.h"
#include "turn/RequestDecoration.h"
#include "turn/SessionEvents.h"
#include "turn/StartCheckpoint.h"
#include "turn/TurnAccounts.h"
#include "turn/TurnOutcomes.h"
#include "workspace/BranchGuard.h"
#include "workspace/TurnCheckpoints.h"
#include "workspace/TurnDiff.h"
#include "workspace/UserEdits.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace lumo::turn {

using Json = nlohmann::ordered_json;

std::string TurnRunner::decorate(std::string_view folder, const records::Session& chat, const std::string& request,
                                 const std::string& work_folder, bool skill_rewritten) {
  const platform::DataFolder& data = m_services.data;
  Decoration decoration;
  decoration.skill_rewritten = skill_rewritten;
  const Json config = data.read_config();
  decoration.voice_mega = config.is_object() && config.contains("voice_mega") && config["voice_mega"].is_boolean() &&
                          config["voice_mega"].get<bool>();
  if (chat.msg_count == 0 && !m_services.chains.project_read_running(chat.id))
    decoration.project_request = m_services.chains.project_note_request(folder);
  const bool memory_exists = store::session_memory_exists(data, folder, chat.id);
  decoration.memory_request = store::memory_request_note(data, memory_exists, chat.msg_count != 0 || chat.imported,
                                                         store::read_session_memory(data, folder, chat.id));
  decoration.pending_note = store::take_pending_note(data, folder, chat.id);
  if (m_services.user_edits) decoration.files_note = m_services.user_edits->user_file_changes_note(work_folder);
  return decorate_request(request, decoration);
}

// The conversation so far, for an agent that starts a new session in the middle of a chat.
static std::string turn_handoff_context(const TurnServices& services, std::string_view folder, std::string_view sid,
                                        const std::string& work_folder) {
  auto chat = store::load_session(services.data, folder, sid);
  if (!chat) return {};
  const snapshot::HandoffSources sources{services.data, services.snapshots ? &services.snapshots->git : nullptr,
                                         harness::opencode_todo_source(services.data)};
  return snapshot::handoff_context_for_chat(sources, folder, *chat, work_folder, snapshot::HandoffMode::FreshSession);
}

Result<TurnReport> TurnRunner::run_agent_turn(std::string_view folder, const std::string& sid,
                                              const std::shared_ptr<platform::RunningTurn>& running,
                                              std::string request, bool record_request, bool announce,
                                              const TurnOrigin& origin, std::chrono::steady_clock::time_point began) {
  const platform::DataFolder& data = m_services.data;
  auto chat = store::load_session(data, folder, sid);
  if (!chat) return Error("active session vanished");
  const std::string work_folder = store::chat_work_folder(data, folder, *chat).string();
  m_services.turns.running_turn_set_folder(sid, work_folder);
  const std::uint64_t turn_start_ms = m_services.clock.now_unix_ms();

  // The chat's worktree back on its own branch when a merge of its work is still open.
  if ((record_request || announce) && m_services.snapshots)
    (void)workspace::guard_chat_branch(m_services.snapshots->git, data, folder, sid);
  // Turns undone since the last turn leave the agent's own history before it goes on.
  if ((record_request || announce) && m_services.history_cut) {
    harness::sync_agent_history_cut(*m_services.history_cut, folder, sid);
    chat = store::load_session(data, folder, sid);
    if (!chat) return Error("active session vanished");
  }

  // Every turn gets the current skill in its work folder (before the checkpoint, which then holds
  // the files as the agent finds them); a decorated request tells the agent when the skill it read
  // before has changed.
  const bool skill_rewritten =
      data.home() && harness::install_project_skill(work_folder, data.home()->string(), m_services.clock, m_services.log);
  // The checkpoint the turn's changes are measured from (and undone to), saved while the agent
  // starts where it can be.
  std::optional<StartCheckpoint> start_checkpoint;
  if ((record_request || announce) && m_services.snapshots && m_services.checkpoint_locks)
    start_checkpoint.emplace(m_services, folder, sid, work_folder, request, running);
  auto agent = records::parse_harness_id(chat->harness);
  if (!agent) return Error("unknown harness " + chat->harness);
  if (record_request) {
    Json user = Json::object();
    user["kind"] = "user";
    user["text"] = request;
    m_services.events.record(folder, sid, std::move(user));
    if (m_services.schedule_title) m_services.schedule_title(folder, sid);
  }
  if (announce && !origin.plain_request) request = decorate(folder, *chat, request, work_folder, skill_rewritten);

  if (m_services.attention) m_services.attention->clear_attention(sid);
  const auto turn_began = std::chrono::steady_clock::now();

  TurnReport report;
  std::uint32_t attempts = 0;
  std::vector<std::string> notes;
  bool handed_off = false;
  bool outcome_reported = false;
  const std::uint32_t continued = m_services.chains.take_auto_continue_count(sid);
  Attempt last;
  for (;;) {
    chat = store::load_session(data, folder, sid);
    if (!chat) return Error("active session vanished");
    if (running->stop_requested.load())
      last = Attempt{};
    else
      last = run_chat_turn(folder, request, *chat, running, announce);
    if (start_checkpoint) start_checkpoint->number();  // sent before whatever ends the attempt
    if (*agent != records::HarnessId::Claude)
      m_services.questions.cancel_chat_questions(sid, "the agent's turn ended");
    ++attempts;
    if (running->stop_requested.load()) {
      // The stop path: the user stopped the turn.
      Json stopped = Json::object();
      stopped["kind"] = "stopped";
      stopped["text"] = "Stopped by you";
      m_services.events.record(folder, sid, std::move(stopped));
      store::set_session_status(data, folder, sid, "idle");
      Json done = Json::object();
      done["kind"] = "turn_done";
      m_services.events.emit_stamped(sid, std::move(done));
      const std::string_view before = last.failure ? std::string_view() : base::trim(last.text);
      report.reply = before.empty() ? std::string("Stopped.") : fmt::format("Stopped. Before that: {}", before);
      report.stopped = true;
      break;
    }
    if (!last.failure && !last.is_error) {
      report.reply = last.text;
      report.stop_reason = last.stop_reason;
      if (!notes.empty()) report.reply = fmt::format("{} {}", fmt::join(notes, " "), report.reply);
      break;
    }
    const std::string failure = last.failure ? *last.failure : last.text;
    const std::int64_t now_ms = static_cast<std::int64_t>(m_services.clock.now_unix_ms());
    const std::int64_t offset = platform::local_utc_offset_now(m_services.clock);
    const std::optional<std::string_view> account =
        chat->account ? std::optional<std::string_view>(*chat->account) : std::nullopt;
    const Failure kind = classify_failure(FailureFacts{*agent, failure, chat->harness_session_id.has_value() &&
                                                                            !chat->harness_session_id->empty(),
                                                       handed_off, account, now_ms, offset});
    if (kind.kind == FailureKind::LostSession) {
      m_services.analytics.track_error("agent", "resume_refused", false, "{}");
      store::update_session(data, folder, sid, [](records::Session& record) {
        record.harness_session_id.reset();
        return store::Save::Yes;
      });
      request = turn_handoff_context(m_services, folder, sid, work_folder) + "Now the user's message:\n" + request;
      Json handoff = Json::object();
      handoff["kind"] = "handoff";
      const std::string_view name = harness::acp::harness_display_name(*agent);
      handoff["text"] = snapshot::agent_handoff_sentence(true, name, name);
      m_services.events.record(folder, sid, handoff);
      m_services.events.emit_plain(sid, handoff);
      handed_off = true;
      continue;
    }
    if (kind.kind == FailureKind::ExpiredAccount || kind.kind == FailureKind::UsageLimit) {
      const std::string from = chat->account.value_or("default");
      TurnAccounts* accounts = m_services.accounts;
      std::optional<NextAccount> next;
      if (accounts) {
        if (kind.reset_ms)
          accounts->mark_limited(*agent, from, static_cast<std::uint64_t>(*kind.reset_ms));
        else
          accounts->mark_expired(*agent, from);
        next = accounts->next_ok_account(*agent, from);
        if (next && accounts->account_count(*agent) < attempts) next.reset();
        if (next && next->api && !accounts->is_api_account(*agent, from)) {
          const std::string setting = [&] {
            const Json config = data.read_config();
            return config.is_object() && config.contains("api_fallback") && config["api_fallback"].is_string()
                       ? config["api_fallback"].get<std::string>()
                       : std::string("ask");
          }();
          if (setting == "never") {
            next.reset();
          } else if (setting != "auto") {
            const std::string time = kind.reset_ms ? accounts->clock_text(*kind.reset_ms) : std::string("later");
            auto answer = m_services.questions.ask_choice(
                sid,
                fmt::format("{} subscription is at its limit (resets {}). Continue on {}? It bills your API usage.",
                            harness::acp::harness_display_name(*agent), time, next->label),
                "Subscription limit", "Use " + next->label, "continue this turn on the API connection", "Stop",
                "wait for the subscription to reset");
            if (!answer || !answer->starts_with("Use ")) next.reset();
          }
        }
      }
      if (next) {
        const std::optional<std::string> reset_time =
            kind.reset_ms ? std::optional<std::string>(accounts->clock_text(*kind.reset_ms)) : std::nullopt;
        // A new account gets a new agent session with the conversation handed to it.
        store::update_session(data, folder, sid, [&](records::Session& record) {
          record.account = next->name;
          record.harness_session_id.reset();
          return store::Save::Yes;
        });
        request = turn_handoff_context(m_services, folder, sid, work_folder) + "Now the user's message:\n" + request;
        std::string note = account_switch_note(*agent, from, next->name,
                                               reset_time ? std::optional<std::string_view>(*reset_time) : std::nullopt,
                                               true);
        Json recorded = Json::object();
        recorded["kind"] = "account_switch";
        recorded["text"] = note;
        recorded["from"] = from;
        recorded["to"] = next->name;
        recorded["resets"] = kind.reset_ms ? *kind.reset_ms : 0;
        Json live = Json::object();
        live["kind"] = "account_switch";
        live["text"] = note;
        m_services.events.record_and_emit(folder, sid, recorded, std::move(live));
        notes.push_back(std::move(note));
        continue;
      }
      // No other account: wait for the limit, or stop with what to do next (the stop's text is the
      // turn's error entry).
      const std::optional<std::int64_t> reset = kind.reset_ms;
      const auto time_of = [&](std::uint64_t at) { return accounts ? accounts->clock_text(at) : std::string("later"); };
      if (reset && *reset > now_ms && m_services.chains.auto_continue_on()) {
        const std::string time = time_of(static_cast<std::uint64_t>(*reset));
        if (continued < 3) {
          m_services.chains.save_auto_continue(folder, sid, *agent, from, static_cast<std::uint64_t>(*reset), continued);
          Json wait = Json::object();
          wait["kind"] = "limit_wait";
          wait["harness"] = std::string(records::harness_id_text(*agent));
          wait["text"] = limit_wait_text(*agent, time);
          wait["wait_min"] = (*reset - now_ms) / 60000;
          m_services.events.record_and_emit(folder, sid, wait, wait);
          m_services.analytics.track_shown("limit_wait", records::harness_id_text(*agent));
          store::set_session_status(data, folder, sid, "idle");
          report.failure = limit_wait_text(*agent, time);
          outcome_reported = true;
        } else {
          report.failure = limit_still_text(*agent, continued, time);
          store::set_session_status(data, folder, sid, "error");
        }
      } else {
        std::optional<std::uint64_t> earliest = accounts ? accounts->earliest_limit_reset(*agent) : std::nullopt;
        const std::string time = earliest ? time_of(*earliest) : std::string("later");
        const std::size_t count = accounts ? accounts->account_count(*agent) : 1;
        report.failure = limit_stop_text(*agent, count, time, failure);
        store::set_session_status(data, folder, sid, "error");
      }
      break;
    }
    if (kind.kind != FailureKind::Other) {
      OutcomeEvent outcome = outcome_event(kind.kind, *agent, failure,
                                           chat->model ? std::optional<std::string_view>(*chat->model) : std::nullopt,
                                           account);
      Json recorded = Json::parse(outcome.recorded);
      Json live = recorded;
      live.erase("detail");
      m_services.events.record_and_emit(folder, sid, recorded, std::move(live));
      m_services.analytics.track_shown(outcome.kind, records::harness_id_text(*agent));
      store::set_session_status(data, folder, sid, "error");
      report.failure = outcome.text;
      outcome_reported = true;
      break;
    }
    if (last.failure) {
      report.failure = notes.empty() ? *last.failure : fmt::format("{} {}", fmt::join(notes, " "), *last.failure);
    } else {
      report.reply = last.text;
      report.is_error = true;
      report.stop_reason = last.stop_reason;
    }
    break;
  }

  const std::optional<std::uint64_t> checkpoint = start_checkpoint ? start_checkpoint->number() : std::nullopt;
  // The end of the turn. Whatever the driver left, a chat whose agent is gone is not "running".
  if (auto record = store::load_session(data, folder, sid); record && record->status == "running")
    store::set_session_status(data, folder, sid, report.failed() && !report.stopped ? "error" : "idle");
  if (!report.failed() && !report.stopped) m_services.turns.running_turn_complete(platform::TurnClaim{sid, running});
  running->agent_done.store(true);
  if (!outcome_reported && !report.stopped && report.failed()) {
    std::string text(base::trim(report.failure ? *report.failure : report.reply));
    if (text.empty()) text = "The agent stopped with an error and gave no details.";
    Json error = Json::object();
    error["kind"] = "error";
    error["text"] = base::truncate_ellipsis(text, 4000);
    m_services.log.line(fmt::format("[lumo] turn in {} failed: {}", sid, base::truncate_ellipsis(text, 300)));
    m_services.events.record(folder, sid, std::move(error));
  }
  if (!report.stopped && report.failed()) {
    Json done = Json::object();
    done["kind"] = "turn_done";
    m_services.events.emit_stamped(sid, std::move(done));
  }
  finish_turn(folder, sid, report, announce, record_request, checkpoint, work_folder, turn_start_ms);

  const auto now = std::chrono::steady_clock::now();
  const auto ms = [](auto span) { return std::chrono::duration_cast<std::chrono::milliseconds>(span).count(); };
  const TurnTiming timing = take_turn_timing(*running);
  const auto mark = [&](std::optional<std::uint64_t> at) {
    const auto after = ms_after(turn_start_ms, at);
    return after ? Json(*after) : Json(nullptr);
  };
  const std::string_view outcome = turn_outcome_label(report);
  Json properties = Json::object();
  properties["harness"] = std::string(records::harness_id_text(*agent));
  properties["source"] = announce ? origin.origin : std::string("internal");
  properties["secs"] = std::chrono::duration_cast<std::chrono::seconds>(now - turn_began).count();
  properties["outcome"] = std::string(outcome);
  properties["attempts"] = attempts;
  properties["handed_off"] = handed_off;
  properties["rotated"] = !notes.empty();
  properties["files_changed"] = report.files_changed;
  properties["imported"] = chat && chat->imported;
  properties["chat"] = sid;
  properties["turn_ms"] = ms(now - turn_began);
  properties["wait_ms"] = ms(turn_began - began);
  properties["spawn_ms"] = mark(timing.spawn_at);
  properties["first_output_ms"] = mark(timing.first_output_at);
  properties["stop"] = report.stop_reason ? Json(*report.stop_reason) : Json(nullptr);
  if (report.failure) properties["detail"] = base::truncate_ellipsis(base::trim(*report.failure), 300);
  m_services.analytics.track_event("agent_turn", properties.dump());
  return report;
}

void TurnRunner::finish_turn(std::string_view folder, const std::string& sid, TurnReport& report, bool announce,
                             bool record_request, std::optional<std::uint64_t> checkpoint,
                             const std::string& work_folder, std::uint64_t turn_start_ms) {
  const platform::DataFolder& data = m_services.data;
  // An agent that pushed or worked with GitHub may have got its pull request merged.
  if ((record_request || announce) && m_services.check_pull_request &&
      turn_touched_pull_request(store::read_transcript_tail(data, folder, sid, 400), turn_start_ms))
    m_services.check_pull_request(folder, sid);
  if (!report.failure && !report.stopped) store::mark_session_ended(data, folder, sid);
  if (m_services.attention) m_services.attention->update_chat_attention(folder, sid);
  if (announce && !report.stopped && !report.failed()) store::append_session_memory(data, folder, sid, report.reply);
  // The files the turn changed since its checkpoint.
  if (checkpoint && m_services.snapshots) {
    auto commit = workspace::checkpoint_commit(workspace::read_checkpoints(data, folder, sid), *checkpoint);
    if (commit) {
      auto files = workspace::compute_turn_diff(*m_services.snapshots, work_folder, *commit, std::nullopt);
      if (!files.empty()) {
        report.files_changed = files.size();
        Json list = Json::array();
        for (const auto& file : files)
          list.push_back(Json{{"path", file.path}, {"status", file.status}, {"added", file.added}, {"removed", file.removed}});
        Json event = Json::object();
        event["kind"] = "files";
        event["n"] = *checkpoint;
        event["files"] = std::move(list);
        m_services.events.record_and_emit(folder, sid, event, event);
      }
    }
  }
}

}  // namespace lumo::turn
