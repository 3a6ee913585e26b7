// The agent turn: preparation, the checkpoint, the request recorded and decorated, the attempts
// (their failures recovered in TurnRecovery.cpp), the stop path, and the end of the turn: its
// records and events, the checks that follow a turn, and its analytics.
#include "backend/AnalyticsQueue.h"
#include "base/Clock.h"
#include "base/JsonTree.h"
#include "base/Log.h"
#include "base/Text.h"
#include "harness/acp/AcpTurn.h"
#include "harness/models/ClaudeModels.h"
#include "harness/models/ClaudeVersions.h"
#include "harness/models/ModelLimits.h"
#include "harness/registry/AgentErrorCodes.h"
#include "harness/registry/AgentSkill.h"
#include "platform/Analytics.h"
#include "platform/DataFolder.h"
#include "platform/ErrorLog.h"
#include "platform/Settings.h"
#include "platform/TurnRegistry.h"
#include "store/ChatMemory.h"
#include "store/ChatSetters.h"
#include "store/ChatStore.h"
#include "store/ChatWorkFolder.h"
#include "store/EventSink.h"
#include "store/Transcript.h"
#include "turn/ChatRelay.h"
#include "turn/EarlyTurnDiff.h"
#include "turn/InterruptedTurns.h"
#include "turn/OlderModelNotice.h"
#include "turn/PullRequestCheck.h"
#include "turn/RequestDecoration.h"
#include "turn/SessionEvents.h"
#include "turn/StartCheckpoint.h"
#include "turn/TurnAccounts.h"
#include "turn/TurnHandoff.h"
#include "turn/TurnOutcomes.h"
#include "turn/TurnRunner.h"
#include "workspace/ChangedFiles.h"
#include "workspace/TurnCheckpoints.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace lumo::turn {

using Json = nlohmann::ordered_json;

namespace {

// The entry a stopped turn leaves in its chat: a "stopped" entry with the user's own stop or what
// stopped it. One the quit cut off offers, as a crash's does at the next start, to check where the
// agent got to and continue.
Json stopped_entry(platform::StopCause cause, std::string_view harness, std::uint64_t now_ms) {
  std::string_view text = "Stopped by you";
  switch (cause) {
    case platform::StopCause::User:
      break;
    case platform::StopCause::Quit:
      return interrupted_entry(harness, now_ms);
    case platform::StopCause::ChatArchived:
      text = "Stopped: the chat was archived";
      break;
    case platform::StopCause::ChatDeleted:
      text = "Stopped: the chat was deleted";
      break;
    case platform::StopCause::WorkspaceArchived:
      text = "Stopped: the workspace was archived";
      break;
    case platform::StopCause::WorkspaceDeleted:
      text = "Stopped: the workspace was deleted";
      break;
    case platform::StopCause::ChainCancelled:
      text = "Stopped: the chain was cancelled";
      break;
  }
  Json stopped = Json::object();
  stopped["kind"] = "stopped";
  stopped["text"] = std::string(text);
  return stopped;
}

}  // namespace

std::string TurnRunner::decorate(std::string_view folder, const records::Session& chat, const std::string& request,
                                 const std::string& work_folder, bool skill_rewritten) {
  const platform::DataFolder& data = m_services.data;
  Decoration decoration;
  decoration.skill_rewritten = skill_rewritten;
  decoration.voice_mega = platform::read_settings(data).voice_mega;
  if (chat.msg_count == 0 && !m_services.chains.project_read_running(chat.id))
    decoration.project_request = m_services.chains.project_note_request(folder, chat.id);
  const bool memory_exists = store::session_memory_exists(data, folder, chat.id);
  decoration.memory_request = store::memory_request_note(data, memory_exists, chat.msg_count != 0 || chat.imported,
                                                         store::read_session_memory(data, folder, chat.id));
  // Taken once the agent has answered a request that carried it (run_agent_turn).
  decoration.pending_note = chat.pending_note;
  decoration.branch_note = m_services.workspace.take_branch_note(chat.id);
  decoration.files_note = m_services.workspace.take_user_files_note(work_folder);
  return decorate_request(request, decoration);
}

void TurnRunner::emit_session_changed(std::string_view folder, std::string_view sid) {
  if (auto chat = store::load_session(m_services.data, folder, sid))
    m_services.events.windows().broadcast("lumo://session-changed", records::session_response(*chat));
}

void TurnRunner::end_turn_events(std::string_view sid, bool done_sent) {
  if (done_sent) {
    // The windows heard the end as the agent finished; what the turn recorded since (the stop,
    // the error) is in the transcript, and a window opened later must not get it again.
    m_services.events.clear_live_events(sid);
    return;
  }
  Json done = Json::object();
  done["kind"] = "turn_done";
  m_services.events.emit_stamped(sid, std::move(done));
}

harness::TurnResult<TurnReport> TurnRunner::run_agent_turn(std::string_view folder, const std::string& sid,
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
  if (record_request || announce) m_services.workspace.guard_chat_branch(folder, sid);
  // Turns undone since the last turn leave the agent's own history before it goes on. Claude Code
  // reads where to resume as it starts, so its cut comes first; a protocol agent names its session
  // only with its request, so its cut (Codex's and OpenCode's go through a server of theirs, which
  // takes a second or more to start) is done while the agent starts, just before the checkpoint.
  bool new_agent_session = !chat->harness_session_id || chat->harness_session_id->empty();
  std::function<void()> cut_while_starting;
  // The cut may leave the chat another agent session (a copy without the undone turns) or none.
  if ((record_request || announce) &&
      records::parse_harness_id(chat->harness) == records::HarnessId::Claude) {
    m_services.history.cut_undone_turns(folder, sid);
    chat = store::load_session(data, folder, sid);
    if (!chat) return Error("active session vanished");
    new_agent_session = !chat->harness_session_id || chat->harness_session_id->empty();
  } else if (record_request || announce) {
    cut_while_starting = [this, folder = std::string(folder), sid, &new_agent_session] {
      m_services.history.cut_undone_turns(folder, sid);
      if (auto now = store::load_session(m_services.data, folder, sid))
        new_agent_session = !now->harness_session_id || now->harness_session_id->empty();
    };
  }

  // Every turn gets the current skill in its work folder (before the checkpoint, which then holds
  // the files as the agent finds them); a decorated request tells the agent when the skill it read
  // before has changed.
  const bool skill_rewritten =
      data.home() && harness::install_project_skill(work_folder, data.home()->string(), m_services.clock, m_services.log);
  // The checkpoint the turn's changes are measured from (and undone to), saved while the agent
  // starts where it can be.
  std::optional<StartCheckpoint> start_checkpoint;
  if (record_request || announce)
    start_checkpoint.emplace(m_services, folder, sid, work_folder, request, running,
                             std::move(cut_while_starting));
  auto agent = records::parse_harness_id(chat->harness);
  if (!agent) return harness::turn_failure(harness::TurnFailureKind::UnknownHarness, "unknown harness " + chat->harness);
  const std::optional<std::string> about_before = chat->about;
  if (record_request) {
    Json user = Json::object();
    user["kind"] = "user";
    user["text"] = request;
    m_services.events.record_request(folder, sid, std::move(user));
    m_services.follow_ups.schedule_title(folder, sid);
  }
  // A hand-over whose agent never answered its first turn (Lumo was killed meanwhile, or the agent
  // failed to start): the note goes with this request, as it went with that one.
  if (announce && !origin.plain_request && !origin.self_started && !origin.carries_handoff)
    if (std::optional<std::string> note = unanswered_handoff_note(m_services, folder, *chat, work_folder))
      request = std::move(*note) + "Now the user's message:\n" + request;
  // When the turn began, once its request is in the transcript: a window shows how long the agent
  // has worked while nothing of its work has come (an agent still starting, a model API retried),
  // also when it opens in the middle of the turn.
  Json working = Json::object();
  working["kind"] = "working";
  working["since"] = running->started_at;
  m_services.events.emit_stamped(sid, std::move(working));
  // A chat's pending note (a fork's) goes with its requests until the agent has answered one: a
  // turn that failed or was cut off may never have given it to the agent. The agent's own
  // commands go as typed; the notes wait for the next request.
  const bool decorated = announce && !origin.plain_request && !is_agent_command(request);
  const bool sends_pending_note = decorated && chat->pending_note;
  if (decorated) request = decorate(folder, *chat, request, work_folder, skill_rewritten);

  // Before the first attempt.
  m_services.attention.clear_attention(sid);
  TurnProgress progress;
  progress.continued = m_services.chains.take_auto_continue_count(sid);
  m_services.accounts.forget_chat_costs(sid);
  // The turn's diff begins once the agent's final result is in, beside the rest of its ending.
  std::optional<EarlyTurnDiff> early_diff;
  std::function<void()> on_result;
  if (start_checkpoint) {
    early_diff.emplace(m_services.workspace, m_services.log, work_folder);
    on_result = [&] {
      const std::optional<std::uint64_t> n = start_checkpoint->number();
      if (!n) return;
      if (auto commit = workspace::checkpoint_commit(workspace::read_checkpoints(data, folder, sid), *n))
        early_diff->begin(std::move(*commit));
    };
  }
  const auto turn_began = std::chrono::steady_clock::now();

  TurnReport report;
  // Whether the windows heard "turn_done" from the last attempt's end: each turn ends once.
  bool done_sent = false;
  for (;;) {
    chat = store::load_session(data, folder, sid);
    if (!chat) return Error("active session vanished");
    Attempt last;
    if (!running->stop_requested.load())
      last = run_chat_turn(folder, request, *chat, running, announce, origin.self_started, on_result);
    done_sent = last.done_sent;
    if (start_checkpoint) start_checkpoint->number();  // sent before whatever ends the attempt
    // The chat's question and permission cards stay only while a kept Claude Code process can
    // still answer them.
    if (!m_services.agents.kept_claude_alive(sid))
      m_services.questions.cancel_chat_questions(sid, "the agent's turn ended");
    ++progress.attempts;
    if (running->stop_requested.load()) {
      // The stop path: the chat tells what stopped the turn.
      m_services.events.record(
          folder, sid, stopped_entry(running->stop_cause.load(), chat->harness, data.clock().now_unix_ms()));
      store::set_session_status(data, folder, sid, "idle");
      end_turn_events(sid, done_sent);
      const std::string_view before = last.failure ? std::string_view() : base::trim(last.text);
      report.reply = before.empty() ? std::string("Stopped.") : fmt::format("Stopped. Before that: {}", before);
      report.stopped = true;
      break;
    }
    if (!last.failure && !last.is_error) {
      report.reply = last.text;
      report.stop_reason = last.stop_reason;
      if (!progress.notes.empty()) report.reply = fmt::format("{} {}", fmt::join(progress.notes, " "), report.reply);
      break;
    }
    // The attempt may have changed the chat (its agent's session id above all).
    if (auto now = store::load_session(data, folder, sid)) chat = std::move(now);
    if (auto ended = recover(folder, sid, *chat, *agent, last, work_folder, request, progress)) {
      report = std::move(*ended);
      break;
    }
  }

  if (sends_pending_note && !report.failed() && !report.stopped)
    (void)store::take_pending_note(data, folder, sid);  // the note the agent answered: taking it clears it
  const std::optional<std::uint64_t> checkpoint = start_checkpoint ? start_checkpoint->number() : std::nullopt;
  // The end of the turn. Whatever the driver left, a chat whose agent is gone is not "running".
  if (auto record = store::load_session(data, folder, sid); record && record->status == "running")
    store::set_session_status(data, folder, sid, report.failed() && !report.stopped ? "error" : "idle");
  if (!report.failed() && !report.stopped) m_services.turns.running_turn_complete(platform::TurnClaim{sid, running});
  running->agent_done.store(true);
  // What the turn cost, when the chat's agent is paid for per use.
  if (announce && m_services.accounts.settle_turn_cost(folder, sid, new_agent_session))
    emit_session_changed(folder, sid);
  if (!progress.outcome_reported && !report.stopped && report.failed()) {
    std::string text(base::trim(report.failure ? *report.failure : report.reply));
    if (text.empty()) text = "The agent stopped with an error and gave no details.";
    text = base::truncate_ellipsis(text, 4000);
    platform::write_error_log(data.home(), m_services.clock, "turn", text);
    if (!origin.failure_told_by_caller) {
      Json error = Json::object();
      error["kind"] = "error";
      error["text"] = text;
      m_services.events.record(folder, sid, std::move(error));
    }
  }
  if (!report.stopped && report.failed()) end_turn_events(sid, done_sent);
  finish_turn(folder, sid, report, announce, record_request, checkpoint, work_folder, turn_start_ms,
              early_diff ? &*early_diff : nullptr);
  say_new_topic(folder, sid, about_before);

  // What Claude Code ran, for the notice and the analytics (the driver's record goes).
  std::optional<std::string> model_used;
  std::optional<std::string> cli_version;
  if (*agent == records::HarnessId::Claude) {
    model_used = m_services.agents.take_claude_model(sid);
    cli_version = m_services.agents.claude_cli_version();
    if (!report.failure && !report.is_error && model_used)
      if (auto current = store::load_session(data, folder, sid))
        show_older_model_notice(folder, sid, *current, model_used, cli_version);
  }
  track_turn(sid, *agent, chat, report, progress, announce, origin, turn_start_ms, began, turn_began, *running,
             model_used, cli_version);
  return report;
}

void TurnRunner::finish_turn(std::string_view folder, const std::string& sid, TurnReport& report, bool announce,
                             bool record_request, std::optional<std::uint64_t> checkpoint,
                             const std::string& work_folder, std::uint64_t turn_start_ms,
                             EarlyTurnDiff* early_diff) {
  const platform::DataFolder& data = m_services.data;
  if (record_request || announce) {
    // Work the agent left on another branch goes back onto the chat's own.
    if (auto entry = m_services.workspace.check_branch_merged(folder, sid))
      m_services.events.record(folder, sid, std::move(*entry));
    // An agent that pushed or worked with GitHub may have got its pull request merged.
    if (turn_touched_pull_request(store::read_transcript_tail(data, folder, sid, 400), turn_start_ms))
      m_services.follow_ups.check_pull_request(folder, sid);
  }
  if (!report.failure && !report.stopped) store::mark_session_ended(data, folder, sid);
  m_services.attention.update_chat_attention(folder, sid);
  if (announce && !report.stopped && !report.failed()) store::append_session_memory(data, folder, sid, report.reply);
  // The files the turn changed since its checkpoint.
  if (checkpoint) {
    auto commit = workspace::checkpoint_commit(workspace::read_checkpoints(data, folder, sid), *checkpoint);
    if (commit) {
      auto files =
          early_diff ? early_diff->take(*commit) : m_services.workspace.turn_diff(work_folder, *commit);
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
        std::vector<std::string> paths;
        for (const auto& file : files) paths.push_back(file.path);
        m_services.follow_ups.files_changed(work_folder, std::move(paths));
      }
    }
  }
}

void TurnRunner::say_new_topic(std::string_view folder, std::string_view sid,
                               const std::optional<std::string>& about_before) {
  const platform::DataFolder& data = m_services.data;
  auto chat = store::load_session(data, folder, sid);
  if (!chat || !chat->about || chat->about->empty() || chat->about == about_before) return;
  const CrossChatVoice modes = CrossChatVoice::from_settings(platform::read_settings(data));
  // The one voice for all chats hears the chat's digest line.
  if (modes.mega)
    if (std::optional<std::string> note = m_services.voice.chat_update_note(sid)) {
      m_services.voice.post_project_context(std::string("route"), std::move(*note));
      return;
    }
  const std::string text = fmt::format("Session {}/{} \"{}\" is now about: {}", relay_project_name(folder),
                                       chat_workspace_label(data, folder, chat), chat->title, *chat->about);
  const std::string route = modes.any() ? std::string("route") : std::string(sid);
  m_services.voice.post_project_context(route, text);
}

void TurnRunner::show_older_model_notice(std::string_view folder, std::string_view sid, const records::Session& chat,
                                         const std::optional<std::string>& used,
                                         const std::optional<std::string>& version) {
  if (!used) return;
  const platform::DataFolder& data = m_services.data;
  Json setting = Json::object();
  if (const platform::Settings settings = platform::read_settings(data); settings.claude_older.get().is_object())
    setting = settings.claude_older.get();
  std::optional<harness::PublicModelLimits> limits;
  const OlderModelFacts facts{
      .sid = sid,
      .used = *used,
      .configured = chat.model ? std::optional<std::string_view>(*chat.model) : std::nullopt,
      .version = version ? std::optional<std::string_view>(*version) : std::nullopt,
      .claude_older = setting,
      .catalogue_has_family = [&](std::string_view family) {
        if (!limits) limits = m_services.agents.public_model_limits();
        return harness::anthropic_prefixed_model(*limits, family).has_value();
      }};
  auto notice = older_model_notice(facts);
  if (!notice) return;
  Json event = Json::object();
  event["kind"] = "model_older";
  event["text"] = notice->text;
  event["harness"] = "claude";
  event["used"] = notice->used;
  event["newer"] = notice->newer;
  m_services.events.record_and_emit(folder, sid, event, event);
  if (auto written = data.write_config_value("claude_older", claude_older_asked(setting, notice->key)); !written)
    m_services.log.line(fmt::format("[lumo] the older-model notice couldn't be noted: {}", written.error().message()));
  m_services.analytics.track_shown("model_older", Json{{"harness", "claude"}});
}

void TurnRunner::track_turn(std::string_view sid, records::HarnessId agent, const std::optional<records::Session>& chat,
                            const TurnReport& report, const TurnProgress& progress, bool announce,
                            const TurnOrigin& origin, std::uint64_t turn_start_ms,
                            std::chrono::steady_clock::time_point began, std::chrono::steady_clock::time_point turn_began,
                            const platform::RunningTurn& running, const std::optional<std::string>& model_used,
                            const std::optional<std::string>& cli_version) {
  const auto now = std::chrono::steady_clock::now();
  const auto ms = [](auto span) { return std::chrono::duration_cast<std::chrono::milliseconds>(span).count(); };
  const TurnTiming timing = take_turn_timing(running);
  const auto mark = [&](std::optional<std::uint64_t> at) {
    const auto after = ms_after(turn_start_ms, at);
    return after ? Json(*after) : Json(nullptr);
  };
  const harness::TurnNotes notes = m_services.agents.take_turn_notes(sid);
  const std::string harness_text(records::harness_id_text(agent));
  const std::string_view outcome = turn_outcome_label(report);
  const bool api_account = chat && chat->account && m_services.accounts.is_api_account(agent, *chat->account);
  Json properties = Json::object();
  properties["harness"] = harness_text;
  properties["source"] = announce ? origin.origin : std::string("internal");
  properties["secs"] = std::chrono::duration_cast<std::chrono::seconds>(now - turn_began).count();
  properties["outcome"] = std::string(outcome);
  properties["attempts"] = progress.attempts;
  properties["handed_off"] = progress.handed_off;
  properties["rotated"] = progress.rotated;
  properties["files_changed"] = report.files_changed;
  properties["model"] = backend::analytics_model_label(
      chat && chat->model ? std::optional<std::string_view>(*chat->model) : std::nullopt, api_account);
  properties["imported"] = chat && chat->imported;
  properties["chat"] = std::string(sid);
  properties["turn_ms"] = ms(now - turn_began);
  properties["wait_ms"] = ms(turn_began - began);
  properties["spawn_ms"] = mark(timing.spawn_at);
  properties["first_output_ms"] = mark(timing.first_output_at);
  properties["stop"] = report.stop_reason ? Json(*report.stop_reason) : Json(nullptr);
  if (report.failure) properties["detail"] = base::truncate_ellipsis(base::trim(*report.failure), 300);
  properties["model_used"] =
      model_used && harness::parse_claude_model_id(*model_used) ? Json(*model_used) : Json(nullptr);
  properties["cli_version"] = cli_version ? Json(*cli_version) : Json(nullptr);
  m_services.analytics.track_event("agent_turn", properties);

  if (outcome != "ok" && outcome != "stopped") {
    const std::optional<std::string_view> failure =
        report.failure ? std::optional<std::string_view>(*report.failure) : std::nullopt;
    const auto exit = harness::exit_code_in_text(failure.value_or(report.reply));
    Json error = Json::object();
    error["harness"] = harness_text;
    error["exit"] = exit ? Json(*exit) : Json(nullptr);
    error["attempt"] = progress.attempts;
    const std::string code = turn_failure_code(failure, report.failure_kind, report.outcome, report.reply, notes);
    m_services.analytics.track_error("agent", code, true, error);
  } else if (report.stop_reason &&
             (*report.stop_reason == "max_turn_requests" || *report.stop_reason == "max_tokens" ||
              *report.stop_reason == "refusal")) {
    Json error = Json::object();
    error["harness"] = harness_text;
    m_services.analytics.track_error("agent", *report.stop_reason, false, error);
  }
}

}  // namespace lumo::turn
