/*
 * Continues chats whose usage limit has reset. Each pass of the timer thread reads the saved
 * plans, selects the due ones and checks each against its chat; a plan is then left for a later
 * pass, dropped, noted in the transcript or run as a turn on a worker thread. The attempt number
 * goes round in a circle: launch_auto_continue stores it, take_auto_continue_attempt hands it to
 * the turn that starts, and save_plan receives it back as `tries` if that turn hits the limit
 * again.
 */
#include "chains/AutoContinue.h"

#include "base/Clock.h"
#include "base/Log.h"
#include "base/QuitFlag.h"
#include "base/Thread.h"
#include "platform/DataFolder.h"
#include "platform/ProjectDir.h"
#include "platform/Settings.h"
#include "records/WorkingAgent.h"
#include "store/AutoResumeList.h"
#include "store/ChatStore.h"
#include "store/ChatWorkFolder.h"
#include "store/EventSink.h"
#include "store/Transcript.h"
#include "platform/Analytics.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <set>

namespace lumo::chains {

namespace {

using ResumeJson = nlohmann::ordered_json;

std::string account_key(const records::Plan& plan) { return plan.harness + ":" + plan.account; }

}  // namespace

ResumeJson limit_wait_event(std::string_view display_name, std::string_view agent, std::uint64_t at) {
  ResumeJson event = ResumeJson::object();
  event["kind"] = "limit_wait";
  event["text"] = fmt::format("{} hit its usage limit.", display_name);
  event["at"] = at;
  event["harness"] = agent;
  return event;
}

ResumeJson resumed_event(std::string_view display_name) {
  ResumeJson event = ResumeJson::object();
  event["kind"] = "resumed";
  event["text"] = fmt::format("Your {} usage limit reset — Lumo continued this chat.", display_name);
  return event;
}

std::vector<PlanToHandle> select_plans_to_handle(std::vector<records::Plan> plans, std::uint64_t now,
                                                 const std::map<std::string, std::uint64_t>& cooldown) {
  // The test for a future reset comes first, because the unsigned `now - plan.at` would wrap to a
  // huge number and make such a plan look overdue. With a reset at 1,000,000 a plan is dropped at
  // 1,059,999 and kept at 1,060,000.
  std::erase_if(plans, [now](const records::Plan& plan) { return plan.at > now || now - plan.at < kPlanDueAfterMs; });
  // The order decides which plan gets an account when several are due; equal times keep the order
  // of the input.
  std::stable_sort(plans.begin(), plans.end(),
                   [](const records::Plan& a, const records::Plan& b) { return a.at < b.at; });
  std::vector<PlanToHandle> work;
  std::set<std::string> taken;
  for (records::Plan& plan : plans) {
    // A stale plan leads to a note and no turn, so it neither waits for the account nor uses up
    // its place. Exactly 12 hours still counts as fresh.
    if (now - plan.at > kPlanStaleAfterMs) {
      work.push_back({std::move(plan), true});
      continue;
    }
    std::string key = account_key(plan);
    auto last = cooldown.find(key);
    // A plan passed over here is only left out of the result; it stays in the file for a later
    // pass. With a last continuation at 100,000 the account is held at 129,999 and free at
    // 130,000.
    if (taken.contains(key) || (last != cooldown.end() && now < last->second + kAccountCooldownMs)) continue;
    taken.insert(std::move(key));
    work.push_back({std::move(plan), false});
  }
  return work;
}

void AutoContinue::start() {
  m_passes.start("lumo-continue", kAutoContinueTick, [this] { auto_resume_pass(); });
}

void AutoContinue::stop() {
  // The timer ends first, so no pass can start another worker while the workers are being joined.
  m_passes.stop();
  m_workers.join_all();
}

bool AutoContinue::auto_continue_limit_setting() const {
  return platform::read_settings(m_services.data).auto_continue_limit;
}

void AutoContinue::take_plan(std::string_view sid) {
  auto taken = store::take_auto_resume(m_services.data, sid);
  if (!taken) m_services.log.line(fmt::format("[lumo] resume.json: {}", taken.error().message()));
}

void AutoContinue::auto_resume_pass() {
  // Once the quit is decided no continuation starts: its plan would be taken for a turn the runner
  // refuses. The next start continues it.
  if (base::quitting()) return;
  std::vector<records::Plan> plans = store::read_auto_resumes(m_services.data);
  if (plans.empty()) return;
  const std::uint64_t now = m_services.clock.now_unix_ms();
  for (const PlanToHandle& handled : select_plans_to_handle(std::move(plans), now, m_cooldown)) {
    const records::Plan& plan = handled.plan;
    // A project folder that is away (moved, on a disk not mounted) keeps its chats' plans until it
    // is back.
    const std::optional<platform::ProjectDir> project = m_services.data.resolve_project(plan.folder);
    if (!project) continue;
    auto chat = store::load_session(*project, plan.sid);
    // A chat whose workspace was archived would be continued in the project's own folder.
    if (!chat || chat->archived || store::in_archived_workspace(*project, *chat)) {
      take_plan(plan.sid);
      continue;
    }
    if (m_turns.turn_running(plan.sid)) continue;
    if (!auto_continue_limit_setting()) {
      take_plan(plan.sid);
      continue;
    }
    // Taken before the chat is told or continued, so that the pass 15 seconds later does not
    // handle the same plan again.
    take_plan(plan.sid);
    const std::string name = records::agent_display_name(plan.harness);
    if (handled.stale) {
      ResumeJson interrupted = ResumeJson::object();
      interrupted["kind"] = "interrupted";
      interrupted["text"] = fmt::format("Your {} usage limit reset while Lumo was closed.", name);
      interrupted["continue"] = kContinueRequest;
      interrupted["ts"] = now;
      // The plan is gone either way; the entry only tells the user.
      (void)store::append_transcript_entry(m_services.data, plan.folder, plan.sid, std::move(interrupted));
      if (m_services.events)
        m_services.events->broadcast(
            "lumo://session-event", ResumeJson{{"sid", plan.sid}, {"event", {{"kind", "turn_done"}}}}.dump());
      continue;
    }
    m_cooldown[account_key(plan)] = now;
    m_services.log.line(fmt::format("[lumo] {}'s limit reset — continuing {}", plan.harness, plan.sid));
    if (m_services.analytics)
      m_services.analytics->track_action("chat_action", "resume_auto", ResumeJson{{"harness", plan.harness}});
    launch_auto_continue(plan);
  }
}

std::uint32_t AutoContinue::take_auto_continue_attempt(std::string_view sid) {
  take_plan(sid);
  std::lock_guard guard(m_attempts_mutex);
  auto found = m_attempts.find(sid);
  if (found == m_attempts.end()) return 0;
  // The number is used once: a later turn that the user sends finds no entry, gets 0 and so begins
  // a new row of continuations.
  const std::uint32_t attempt = found->second;
  m_attempts.erase(found);
  return attempt;
}

std::optional<std::string> AutoContinue::save_plan(records::Plan plan) {
  // A plan with tries 0 starts attempt 1; plans with 1 and 2 start attempts 2 and 3. A turn that
  // hits the limit as attempt 3 saves nothing, which ends the row.
  if (plan.tries >= kAutoContinueMax) return std::nullopt;
  const std::string sid = plan.sid;
  const std::string agent = plan.harness;
  const std::uint64_t at = plan.at;
  auto added = store::add_auto_resume(m_services.data, std::move(plan));
  if (!added) {
    m_services.log.line(fmt::format("[lumo] resume.json: {} ({})", added.error().message(), sid));
    return std::nullopt;
  }
  return limit_wait_event(records::agent_display_name(agent), agent, at).dump();
}

void AutoContinue::launch_auto_continue(const records::Plan& plan) {
  {
    // Stored before the worker starts, because the turn fetches the number as it begins.
    std::lock_guard guard(m_attempts_mutex);
    m_attempts[plan.sid] = plan.tries + 1;
  }
  m_workers.start("lumo-continued", [this, plan] { auto_continue_turn(plan); }, m_services.log);
}

void AutoContinue::auto_continue_turn(const records::Plan& plan) {
  const ResumeJson resumed = resumed_event(records::agent_display_name(plan.harness));
  ChatTurnHooks hooks;
  // The hook refers to this function's locals, so it may run only while run_turn has not returned.
  hooks.on_started = [this, &plan, &resumed](std::string_view sid) {
    // The turn goes on either way; the entry only tells the user.
    (void)store::append_transcript_entry(m_services.data, plan.folder, sid, resumed);
  };
  auto ran = m_turns.run_turn(plan.folder, plan.sid, std::string(kContinueRequest), "auto_continue", std::move(hooks));
  if (!ran)
    m_services.log.line(fmt::format("[lumo] continue after the limit ({}): {}", plan.sid, ran.error().message()));
}

}  // namespace lumo::chains
