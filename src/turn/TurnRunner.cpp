#include "turn/TurnRunner.h"

#include "backend/VoiceModes.h"
#include "base/Clock.h"
#include "base/Ids.h"
#include "base/JsonTree.h"
#include "base/Log.h"
#include "base/QuitFlag.h"
#include "base/Text.h"
#include "platform/Analytics.h"
#include "platform/DataFolder.h"
#include "platform/HeldClaim.h"
#include "platform/TurnRegistry.h"
#include "records/HarnessId.h"
#include "store/ChatSetters.h"
#include "store/ChatStore.h"
#include "store/ChatWorkFolder.h"
#include "store/ChatsBeingMade.h"
#include "store/EventSink.h"
#include "store/ReturnedRequests.h"
#include "store/Transcript.h"
#include "turn/ChatRelay.h"
#include "turn/RequestSending.h"
#include "turn/SessionEvents.h"
#include "turn/StopSummary.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace lumo::turn {

using Json = nlohmann::ordered_json;

std::string turn_finished_payload(std::string_view folder, std::string_view sid, bool changed, bool failed) {
  Json payload = Json::object();
  payload["folder"] = std::string(folder);
  payload["sid"] = std::string(sid);
  payload["changed"] = changed;
  payload["failed"] = failed;
  return base::compact_json(payload);
}

static std::string folder_sid_payload(std::string_view folder, std::string_view sid) {
  Json payload = Json::object();
  payload["folder"] = std::string(folder);
  payload["sid"] = std::string(sid);
  return base::compact_json(payload);
}

TurnTiming take_turn_timing(const platform::RunningTurn& running) {
  const auto known = [](std::uint64_t at) { return at ? std::optional<std::uint64_t>(at) : std::nullopt; };
  return TurnTiming{known(running.agent_started_at.load()), known(running.first_output_at.load())};
}

std::optional<std::uint64_t> ms_after(std::uint64_t start_ms, std::optional<std::uint64_t> mark) {
  if (!mark) return std::nullopt;
  return *mark > start_ms ? *mark - start_ms : 0;
}

std::string_view turn_outcome_label(const TurnReport& report) {
  if (report.failure && report.outcome) {
    switch (*report.outcome) {
      case FailureKind::NotSignedIn:
        return "login_needed";
      case FailureKind::ClaudeTooOld:
        return "update_needed";
      case FailureKind::UsageLimit:
      case FailureKind::ExpiredAccount:
        return "limit";
      case FailureKind::LostSession:
      case FailureKind::ProviderSignIn:
      case FailureKind::ModelRefused:
      case FailureKind::Other:
        return "error";
    }
  }
  if (report.failure) {
    // A failure passed on as it came: the agent's own words may still say it is too old. Lumo's
    // words in it (an account switch's note before it) say nothing of how it ended.
    if (report.failure->find("too old") != std::string::npos) return "update_needed";
    return "error";
  }
  if (report.stopped) return "stopped";
  return report.is_error ? "error" : "ok";
}

records::Session TurnRunner::active_or_new_chat(std::string_view folder) {
  if (auto active = m_services.active.active_chat_id()) {
    if (auto chat = store::load_session(m_services.data, folder, *active)) return *chat;
  }
  store::ChatInMaking created =
      store::create_session(m_services.chats_being_made, m_services.data, folder, "claude");
  m_services.active.activate_chat(folder, created.record.id);
  return std::move(created.record);
}

void TurnRunner::handle_queue(std::string_view folder, std::string_view sid, platform::TurnEnd end) {
  const bool given_back = !end.returned.empty();
  if (given_back && base::quitting()) {
    // The message box's drafts end with Lumo: what the quit's stop left behind waits in the
    // chat's folder for the chat to open again after the start.
    if (auto kept = store::keep_returned_requests(m_services.data, folder, sid,
                                                  platform::shown_requests(end.returned));
        !kept)
      m_services.log.line(fmt::format("[lumo] {}: the requests handed back at the quit couldn't be kept: {}",
                                      sid, kept.error().message()));
  } else if (given_back) {
    // The requests a stop left behind go back to the message box.
    m_services.events.windows().broadcast("lumo://queue-changed", folder_sid_payload(folder, sid));
    m_services.events.windows().broadcast("lumo://queue-back", folder_sid_payload(folder, sid));
  }
  if (given_back) {
    // A spoken request handed back is no longer on its way to the agent.
    for (const platform::QueuedRequest& request : end.returned)
      if (request.origin) m_services.voice.finish_inflight_voice_request(request.origin->in_flight);
  }
  m_services.follow_ups.after_turn(folder, sid, std::move(end));
  // The voices were last set while the chat counted as running (an archive reconciles them as it
  // stops the turn); nothing else would look at them again.
  m_services.voice.chat_turn_ended(folder, sid);
}

void TurnRunner::emit_turn_end(std::string_view folder, std::string_view sid, platform::TurnEnd end) {
  m_services.log.line(fmt::format("[lumo] a turn in {} ended without its last step", sid));
  m_services.events.clear_live_events(sid);
  store::set_session_status(m_services.data, folder, sid, "idle");
  handle_queue(folder, sid, std::move(end));
  Json done = Json::object();
  done["kind"] = "turn_done";
  m_services.events.emit_plain(sid, done);
  m_services.events.windows().broadcast(kTurnFinishedEvent, turn_finished_payload(folder, sid, false, true));
}

void TurnRunner::say_stop_summary(std::string_view folder, std::string_view sid, const platform::RunningTurn& running,
                                  const std::vector<std::string>& unsent, const TurnOrigin& origin) {
  // The user who stopped the turn knows it was stopped.
  if (running.stopped_by_user.load()) return;
  const std::optional<std::string> voice_project = m_services.voice.voice_active_chat();
  const bool voice_on_chat = voice_project && *voice_project == folder;
  if (!voice_on_chat && unsent.empty() && origin.origin != "voice") return;
  const platform::DataFolder& data = m_services.data;
  const std::string label = chat_workspace_label(data, folder, store::load_session(data, folder, sid));
  const TurnSummary summary = current_turn_summary(store::read_transcript(data, folder, sid));
  const std::string sentence = stop_sentence(label, summary.files, running.completed.load(), unsent);
  relay_stop_summary(data, m_services.voice, folder, sid, sentence, backend::voice_mega_on(data),
                     origin.language);
}

bool TurnRunner::record_said_line(std::string_view sid, std::string_view speaker, std::string_view line) {
  std::shared_ptr<TurnEventSink> sink;
  {
    std::lock_guard guard(m_sinks_mutex);
    if (auto found = m_sinks.find(sid); found != m_sinks.end()) sink = found->second.lock();
  }
  return sink && sink->record_said_line(speaker, line);
}

static TurnEndNote end_note(const harness::TurnResult<TurnReport>& outcome) {
  if (!outcome) return {TurnEndNote::Kind::Failure, std::string(base::trim(outcome.error().message))};
  if (outcome->stopped) return {TurnEndNote::Kind::Stopped, {}};
  if (outcome->failure) return {TurnEndNote::Kind::Failure, std::string(base::trim(*outcome->failure))};
  if (outcome->is_error) return {TurnEndNote::Kind::Failure, std::string(base::trim(outcome->reply))};
  return {};
}

std::optional<std::string> TurnReply::failure_text() const {
  if (failure) return failure;
  if (is_error && !stopped) return std::string(base::trim(text));
  return std::nullopt;
}

TurnReply TurnRunner::start_turn(std::string_view folder, std::optional<std::string> sid, std::string request,
                                 bool record_request, bool announce, std::optional<platform::TurnClaim> claim,
                                 TurnOptions options, const TurnOrigin& origin) {
  const auto began = std::chrono::steady_clock::now();
  const std::string project(folder);

  // The chat: the claim's, the one named, or (only when none is named) the active or a new one.
  // A chat id from a request or an event is checked before it names a folder; one that does not
  // load never runs in another chat.
  std::optional<records::Session> chat;
  const std::optional<std::string> named = claim ? std::optional<std::string>(claim->chat) : sid;
  if (named) {
    if (base::is_valid_chat_id(*named)) chat = store::load_session(m_services.data, folder, *named);
    if (!chat) {
      // The claim ends either way; there is no queue to take.
      if (claim) (void)m_services.claims.end_running_turn(std::move(*claim), platform::TakeQueue::No);
      return TurnReply{.failure = std::string("active session vanished"),
                       .failure_kind = harness::TurnFailureKind::ChatGone};
    }
  } else {
    chat = active_or_new_chat(folder);
  }
  const std::string chat_id = chat->id;
  // A chat being deleted takes no new turn, whether the request came before its deletion began
  // (a claim, a reservation) or while it stops the chat's turn.
  const auto refused_for_deletion = [&](std::optional<platform::TurnClaim>& held) {
    m_services.log.line(fmt::format("[lumo] {} is being deleted \u2014 the turn didn't start", chat_id));
    // The claim ends unused; the deletion takes what waited in the chat's queue.
    if (held) (void)m_services.claims.end_running_turn(std::move(*held), platform::TakeQueue::No);
    return TurnReply{.failure = std::string(kChatDeletedText),
                     .failure_kind = harness::TurnFailureKind::ChatGone};
  };
  if (m_services.turns.chat_closed(chat_id)) return refused_for_deletion(claim);

  std::optional<platform::TurnClaim> held_claim;
  const bool handed = claim && claim->chat == chat_id;
  if (handed) {
    held_claim = std::move(claim);
    options.reservation.reset();
  } else {
    // The workspace is still being made: its agent must not start in a half-made folder.
    const auto wait_began = m_services.clock.mono_now();
    bool waited_out = false;
    while (m_services.workspace.setup_running(chat_id) && !base::quitting()) {
      if (m_services.clock.mono_now() - wait_began >= kSetupWaitLimit) {
        waited_out = true;
        break;
      }
      m_services.clock.sleep_for(std::chrono::milliseconds(250));
    }
    if (waited_out) m_services.analytics.track_stall("workspace", "setup", 900000, Json{{"recovered", true}});
    held_claim = m_services.claims.claim_chat_turn(chat_id, platform::kClaimTimeout, std::move(options.reservation));
    if (m_services.turns.chat_closed(chat_id)) return refused_for_deletion(held_claim);
  }
  const std::shared_ptr<platform::RunningTurn> running = held_claim->turn;

  // Ended by the held claim when this code does not reach the hand-over below.
  platform::HeldClaim holder(m_services.claims, std::move(*held_claim), m_services.log, m_follow_ups,
                             [this, project, chat_id](platform::TurnEnd end) {
                               emit_turn_end(project, chat_id, std::move(end));
                             });
  // Once the quit is decided no agent starts: a turn that waited for its chat (for the turn the quit
  // has just stopped, or for its workspace's set-up) would start one that no stop reaches any more,
  // and the quit would wait on it.
  if (!handed && base::quitting()) {
    m_services.log.line(fmt::format("[lumo] {}: Lumo is quitting \u2014 the turn didn't start", chat_id));
    return TurnReply{.failure = std::string("Lumo is quitting: the request wasn't sent")};
  }

  bool synced = false;
  if (auto again = store::load_session(m_services.data, folder, chat_id); again && again->imported) {
    m_services.history.sync_agent_history(folder, chat_id);
    synced = true;
  }
  m_services.events.clear_live_events(chat_id);
  if (announce) m_services.chain_steps.resume_waiting_chain_step(chat_id);
  if (options.on_started) std::exchange(options.on_started, nullptr)(chat_id);

  harness::TurnResult<TurnReport> outcome =
      run_agent_turn(folder, chat_id, running, std::move(request), record_request, announce, origin, began);

  if (options.on_finished) std::exchange(options.on_finished, nullptr)(chat_id, end_note(outcome));
  m_services.events.clear_live_events(chat_id);
  if (announce)
    m_services.chain_steps.advance_chain_after_turn(folder, chat_id,
                                                    running->stop_requested.load() && !running->completed.load());
  if (synced) m_services.history.mark_agent_history_read(folder, chat_id);

  const bool changed = outcome && outcome->files_changed > 0;
  const bool stopped = outcome && outcome->stopped;
  const bool read_pending = m_services.chains.project_read_pending(folder, chat_id);
  platform::TurnEnd end = m_services.claims.end_running_turn(
      *holder.take(), read_pending ? platform::TakeQueue::No : platform::TakeQueue::Yes);
  const bool given_back = end.kind == platform::TurnEnd::Kind::Stopped || end.kind == platform::TurnEnd::Kind::StoppedNext;
  std::vector<std::string> unsent;
  for (const platform::QueuedRequest& request : end.returned) unsent.push_back(request.text);
  handle_queue(folder, chat_id, std::move(end));
  // What the stop left behind, told by the voice.
  if (announce && given_back) say_stop_summary(folder, chat_id, *running, unsent, origin);

  if (announce && outcome) {
    const bool failed = stopped ? false : outcome->failed();
    m_services.events.windows().broadcast(kTurnFinishedEvent, turn_finished_payload(folder, chat_id, changed, failed));
    if (!stopped && !failed && !given_back) prepare_next_turn(folder, chat_id);
  }
  if (!outcome) return TurnReply{.failure = outcome.error().message, .failure_kind = outcome.error().kind};
  return TurnReply{outcome->failure,     outcome->failure_kind, outcome->reply,
                   outcome->stop_reason, outcome->is_error,     outcome->stopped};
}

void TurnRunner::prepare_next_turn(std::string_view folder, const std::string& sid) {
  const std::optional<records::Session> chat = store::load_session(m_services.data, folder, sid);
  if (!chat) return;
  const std::optional<records::HarnessId> agent = records::parse_harness_id(chat->harness);
  if (!agent) return;
  if (AgentDriver* driver = m_services.drivers.for_agent(*agent))
    driver->prepare_next_turn(folder, *chat,
                              store::chat_work_folder(m_services.data, folder, *chat).string());
}

}  // namespace lumo::turn
