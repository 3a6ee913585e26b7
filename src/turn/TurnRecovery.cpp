// A failed attempt of an agent turn: what the failure is, and what follows it: a new agent session
// with the conversation handed over, another account (with Claude Code's session carried over, or
// the conversation handed over), a wait for the usage limit with an automatic continuation, or
// the end of the turn with what the user can do.
#include "turn/TurnRunner.h"

#include "base/Clock.h"
#include "base/JsonTree.h"
#include "base/Text.h"
#include "harness/accounts/LimitTexts.h"
#include "harness/acp/AcpTurn.h"
#include "platform/Analytics.h"
#include "platform/DataFolder.h"
#include "platform/Settings.h"
#include "platform/SystemInfo.h"
#include "store/ChatSetters.h"
#include "store/ChatStore.h"
#include "turn/SessionEvents.h"
#include "turn/TurnAccounts.h"
#include "turn/TurnHandoff.h"
#include "turn/TurnOutcomes.h"
#include "workspace/SnapshotContext.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace lumo::turn {

using Json = nlohmann::ordered_json;

namespace {

std::string with_handoff(const TurnServices& services, std::string_view folder, std::string_view sid,
                         const std::string& work_folder, const std::string& request) {
  return turn_handoff_context(services, folder, sid, work_folder) + "Now the user's message:\n" + request;
}

Json harness_props(records::HarnessId agent) {
  Json props = Json::object();
  props["harness"] = std::string(records::harness_id_text(agent));
  return props;
}

// "api_fallback": "never", "auto", or anything else (missing or not a text: "ask").
std::string api_fallback_setting(const platform::DataFolder& data) {
  return platform::read_settings(data).api_fallback;
}

}  // namespace

std::optional<TurnReport> TurnRunner::recover(std::string_view folder, const std::string& sid,
                                              const records::Session& chat, records::HarnessId agent,
                                              const Attempt& last, const std::string& work_folder,
                                              std::string& request, TurnProgress& progress) {
  const platform::DataFolder& data = m_services.data;
  const std::string failure = last.failure ? *last.failure : last.text;
  const std::optional<std::string_view> account =
      chat.account ? std::optional<std::string_view>(*chat.account) : std::nullopt;
  const Failure kind =
      classify_failure(FailureFacts{agent, failure, chat.harness_session_id && !chat.harness_session_id->empty(),
                                    progress.handed_off, account,
                                    static_cast<std::int64_t>(m_services.clock.now_unix_ms()),
                                    platform::local_utc_offset_now(m_services.clock), last.kind});
  switch (kind.kind) {
    case FailureKind::LostSession: {
      m_services.analytics.track_error("agent", "resume_refused", false, harness_props(agent));
      store::update_session(data, folder, sid, [](records::Session& record) {
        record.harness_session_id.reset();
        return store::Save::Yes;
      });
      request = with_handoff(m_services, folder, sid, work_folder, request);
      note_lost_session_handoff(m_services, folder, sid, agent);
      // The session the account switch kept could not be reopened after all.
      if (progress.switch_kept_session && !progress.notes.empty())
        progress.notes.back() += " (history could not be resumed — handed off)";
      progress.handed_off = true;
      return std::nullopt;
    }
    case FailureKind::ExpiredAccount:
      m_services.analytics.track_error("agent", "account_expired", false, harness_props(agent));
      return recover_account(folder, sid, chat, agent, failure, std::nullopt, work_folder, request, progress);
    case FailureKind::UsageLimit:
      return recover_account(folder, sid, chat, agent, failure, kind.reset_ms, work_folder, request, progress);
    case FailureKind::Other: {
      TurnReport report;
      if (last.failure) {
        report.failure = progress.notes.empty() ? *last.failure
                                                : fmt::format("{} {}", fmt::join(progress.notes, " "), *last.failure);
        report.failure_kind = last.kind;
      } else {
        report.reply = last.text;
        report.is_error = true;
        report.stop_reason = last.stop_reason;
      }
      return report;
    }
    default: {
      OutcomeEvent outcome =
          outcome_event(kind.kind, agent, failure, last.kind,
                        chat.model ? std::optional<std::string_view>(*chat.model) : std::nullopt, account);
      Json recorded = Json::parse(outcome.recorded);
      Json live = recorded;
      live.erase("detail");
      m_services.events.record_and_emit(folder, sid, recorded, std::move(live));
      m_services.analytics.track_shown(outcome.kind, harness_props(agent));
      store::set_session_status(data, folder, sid, "error");
      progress.outcome_reported = true;
      TurnReport report;
      report.failure = outcome.text;
      report.failure_kind = last.kind;
      report.outcome = kind.kind;
      return report;
    }
  }
}

std::optional<TurnReport> TurnRunner::recover_account(std::string_view folder, const std::string& sid,
                                                      const records::Session& chat, records::HarnessId agent,
                                                      std::string_view failure,
                                                      std::optional<std::int64_t> limit_reset_ms,
                                                      const std::string& work_folder, std::string& request,
                                                      TurnProgress& progress) {
  const platform::DataFolder& data = m_services.data;
  TurnAccounts& accounts = m_services.accounts;
  const std::string from = chat.account.value_or("default");
  const std::string_view name = harness::acp::harness_display_name(agent);
  const std::int64_t now_ms = static_cast<std::int64_t>(m_services.clock.now_unix_ms());
  const auto time_of = [&](std::uint64_t at) { return accounts.clock_text(at); };

  // A usage limit's reset: the time the message states, else the one the account's recorded plan
  // usage gives. Without either the account is marked with the usual length of a limit.
  std::optional<std::int64_t> reset;
  if (limit_reset_ms) {
    reset = harness::parse_limit_reset(failure, now_ms, [](std::int64_t unix_seconds) {
      return platform::local_utc_offset_at(unix_seconds).value_or(0);
    });
    if (!reset)
      if (auto recorded = accounts.recorded_limit_reset(agent, from, static_cast<std::uint64_t>(now_ms)))
        reset = static_cast<std::int64_t>(*recorded);
  }
  const std::optional<std::int64_t> marked_until = limit_reset_ms ? std::optional(reset.value_or(*limit_reset_ms))
                                                                   : std::nullopt;

  if (marked_until)
    accounts.mark_limited(agent, from, static_cast<std::uint64_t>(*marked_until));
  else
    accounts.mark_expired(agent, from);
  std::optional<NextAccount> next = accounts.next_ok_account(agent, from);
  // One turn goes round the accounts once at most.
  if (next && accounts.account_count(agent) < progress.attempts) next.reset();
  if (next && next->api && !accounts.is_api_account(agent, from)) {
    const std::string setting = api_fallback_setting(data);
    if (setting == "never") {
      next.reset();
    } else if (setting != "auto") {
      const std::string time = marked_until ? time_of(static_cast<std::uint64_t>(*marked_until)) : "later";
      auto answer = m_services.questions.ask_choice(
          sid,
          fmt::format("{} subscription is at its limit (resets {}). Continue on {}? It bills your API usage.", name,
                      time, next->label),
          "Subscription limit", "Use " + next->label, "continue this turn on the API connection", "Stop",
          "wait for the subscription to reset");
      if (!answer || !answer->starts_with("Use ")) next.reset();
    }
  }

  if (next) {
    // Claude Code's own session goes along to the new account when its file can be carried over;
    // otherwise the new account starts a new session with the conversation handed to it.
    const bool kept = agent == records::HarnessId::Claude && chat.harness_session_id &&
                      !chat.harness_session_id->empty() &&
                      accounts.copy_claude_session(work_folder, *chat.harness_session_id, from, next->name);
    store::update_session(data, folder, sid, [&](records::Session& record) {
      record.account = next->name;
      if (!kept) record.harness_session_id.reset();
      return store::Save::Yes;
    });
    if (!kept) request = with_handoff(m_services, folder, sid, work_folder, request);
    const std::optional<std::string> reset_text =
        marked_until ? std::optional(time_of(static_cast<std::uint64_t>(*marked_until))) : std::nullopt;
    std::string note = account_switch_note(
        agent, from, next->name, reset_text ? std::optional<std::string_view>(*reset_text) : std::nullopt, !kept);
    Json recorded = Json::object();
    recorded["kind"] = "account_switch";
    recorded["text"] = note;
    recorded["from"] = from;
    recorded["to"] = next->name;
    recorded["resets"] = marked_until ? *marked_until : 0;
    Json live = Json::object();
    live["kind"] = "account_switch";
    live["text"] = note;
    m_services.events.record_and_emit(folder, sid, recorded, std::move(live));
    emit_session_changed(folder, sid);
    progress.notes.push_back(std::move(note));
    progress.rotated = true;
    progress.switch_kept_session = kept;
    return std::nullopt;
  }

  // No other account: wait for the limit, or stop with what to do next (the stop's text is the
  // turn's error entry).
  TurnReport report;
  report.outcome = limit_reset_ms ? FailureKind::UsageLimit : FailureKind::ExpiredAccount;
  if (limit_reset_ms && reset && *reset > now_ms && m_services.chains.auto_continue_on()) {
    const std::string time = time_of(static_cast<std::uint64_t>(*reset));
    if (progress.continued >= 3) {
      report.failure = limit_still_text(agent, progress.continued, time);
      store::set_session_status(data, folder, sid, "error");
      return report;
    }
    // A continuation that could not be saved would never come: the turn then stops as without one.
    std::optional<std::string> made = m_services.chains.save_auto_continue(
        folder, sid, agent, from, static_cast<std::uint64_t>(*reset), progress.continued);
    auto wait = made ? base::parse_json(*made) : Result<Json>(Error("no continuation"));
    if (wait && wait->is_object()) {
      (*wait)["wait_min"] = (*reset - now_ms) / 60000;
      m_services.events.record_and_emit(folder, sid, *wait, *wait);
      m_services.analytics.track_shown("limit_wait", harness_props(agent));
      store::set_session_status(data, folder, sid, "idle");
      report.failure = limit_wait_text(agent, time);
      progress.outcome_reported = true;
      return report;
    }
  }
  const std::optional<std::uint64_t> earliest = accounts.earliest_limit_reset(agent);
  const std::string time = earliest ? time_of(*earliest) : std::string("later");
  const std::size_t count = accounts.account_count(agent);
  report.failure = limit_stop_text(agent, count, time, failure);
  store::set_session_status(data, folder, sid, "error");
  return report;
}

}  // namespace lumo::turn
