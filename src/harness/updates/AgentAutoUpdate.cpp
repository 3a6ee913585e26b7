/*
 * Keeps the agents' programs up to date from a background thread. Each round reads the setting,
 * gets the list of latest versions or reuses a recent one, tries the agents in turn and returns
 * how long to wait. A running chat or an agent in use shortens that wait, and the list and the
 * backoff step carry over between rounds. Updates that were cut off are recovered and reported
 * before the thread starts.
 */
#include "harness/updates/AgentAutoUpdate.h"

#include "backend/AgentsLatest.h"
#include "base/JsonTree.h"
#include "base/Thread.h"
#include "harness/updates/AgentUpdateHelpers.h"
#include "platform/DataFolder.h"
#include "platform/Settings.h"
#include "store/EventSink.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>

namespace lumo::harness {

namespace {

constexpr std::chrono::seconds kFirstWait{60};
// Six hours, used both as the normal wait between rounds and as the age at which the fetched list
// is replaced.
constexpr std::chrono::seconds kPassInterval{21'600};
constexpr std::chrono::seconds kChatWait{300};
// 5, 15, 30 and 60 minutes, for passes in a row that found an agent in use.
constexpr std::array<std::chrono::seconds, 4> kAgentBackoff = {std::chrono::seconds(300), std::chrono::seconds(900),
                                                               std::chrono::seconds(1'800),
                                                               std::chrono::seconds(3'600)};

}  // namespace

std::string latest_agent_versions_url(std::string_view api_base) {
  // All trailing slashes go, so the joined address has a single one before "v1".
  while (api_base.ends_with('/'))
    api_base.remove_suffix(1);
  return std::string(api_base) + "/v1/agents/latest";
}

namespace {

// The versions a reply value names (see parse_latest_agent_versions).
LatestAgentVersions latest_agent_versions_of(const nlohmann::ordered_json& reply) {
  LatestAgentVersions list;
  if (!reply.is_object()) return list;
  auto ok = reply.find("ok");
  // A refusal gives an empty list, not none: run_once then keeps it like any other list and does
  // not log a missing answer.
  if (ok == reply.end() || !ok->is_boolean() || !ok->get<bool>()) return list;
  for (records::HarnessId agent : kAutoUpdatedAgents)
    if (auto entry = latest_agent_version_entry(reply, agent)) list.push_back({agent, std::move(entry->version)});
  return list;
}

}  // namespace

std::optional<LatestAgentVersions> parse_latest_agent_versions(std::string_view body) {
  auto parsed = base::parse_json(body);
  if (!parsed) return std::nullopt;
  return latest_agent_versions_of(*parsed);
}

std::optional<LatestAgentVersions> fetch_latest_agent_versions(backend::HttpClient& http, std::string_view api_base) {
  std::optional<records::JsonValue> reply = backend::fetch_agents_latest(http, latest_agent_versions_url(api_base));
  if (!reply) return std::nullopt;
  return latest_agent_versions_of(reply->get());
}

UpdatePass update_agents(const AgentUpdates& updates, const ProgramLister& programs, const LatestAgentVersions& list,
                         const UpdateOneAgent& update_one) {
  if (updates.any_turn_running()) return UpdatePass::Chat;
  // Taken once and handed to every update of this pass; none if there is no lister.
  std::optional<std::vector<platform::RunningProgram>> processes = programs ? programs() : std::nullopt;
  bool agent_in_use = false;
  for (const LatestAgentVersion& entry : list) {
    // An update takes time and a chat may start meanwhile, so this is asked again before each
    // agent and once more after the last.
    if (updates.any_turn_running()) return UpdatePass::Chat;
    AgentUpdateOutcome outcome = update_one(entry.harness, entry.version, processes);
    if (outcome.kind != AgentUpdateOutcome::Kind::Busy) continue;
    // A chat ends the pass at once and outranks an agent found in use earlier. An agent in use is
    // only noted, and the rest of the list still gets its turn.
    if (outcome.busy.kind == AgentUpdateBusy::Kind::Chat) return UpdatePass::Chat;
    agent_in_use = true;
  }
  if (updates.any_turn_running()) return UpdatePass::Chat;
  return agent_in_use ? UpdatePass::Agent : UpdatePass::Clear;
}

AgentAutoUpdater::AgentAutoUpdater(Parts parts) : m_parts(std::move(parts)) {}

AgentAutoUpdater::~AgentAutoUpdater() {
  // The thread may be asleep for hours, so it must be told to stop before the join.
  stop();
  if (m_thread.joinable()) m_thread.join();
}

std::chrono::seconds AgentAutoUpdater::run_once() {
  // Read anew each round, so a changed setting takes effect at the next round without a restart.
  if (!platform::read_settings(m_parts.data).agents_auto_update) return kPassInterval;
  base::MonoTime now = m_parts.clock.mono_now();
  // Retries after a busy pass reuse the list until it is six hours old.
  if (!m_list || !m_fetched_at || now - *m_fetched_at >= kPassInterval) {
    auto fetched = m_parts.rounds.fetch_latest();
    if (!fetched) {
      m_parts.log.line("[lumo] agent updates: Lumo's server didn't answer \u2014 next time");
      // Dropping the old list makes the next round fetch again instead of working from outdated
      // versions.
      m_list.reset();
      m_fetched_at.reset();
      return kPassInterval;
    }
    m_list = std::move(*fetched);
    m_fetched_at = now;
  }
  UpdatePass result = m_parts.rounds.update_pass(*m_list);
  if (result == UpdatePass::Clear) {
    m_backoff = 0;
    return kPassInterval;
  }
  std::chrono::seconds wait = kChatWait;
  if (result == UpdatePass::Agent) {
    // Passes in a row with an agent in use wait 300, 900, 1800 and 3600 seconds, then 3600 each
    // time. A chat pass leaves the step as it is; a clear pass sets it back to 0.
    wait = kAgentBackoff[std::min<unsigned>(m_backoff, 3)];
    ++m_backoff;
  }
  m_parts.log.line(fmt::format("[lumo] agent updates: {} was running \u2014 again in {} min",
                               result == UpdatePass::Chat ? "a chat" : "an agent", wait.count() / 60));
  return wait;
}

bool AgentAutoUpdater::sleep_or_stop(std::chrono::seconds wait) {
  std::unique_lock lock(m_mutex);
  base::MonoTime deadline = m_parts.clock.mono_now() + wait;
  // A wait can end early, so flag and deadline are checked again each time. The flag is read under
  // the same mutex stop() sets it under, so a stop just before the wait is not lost.
  while (!m_stopped && m_parts.clock.mono_now() < deadline)
    m_parts.clock.wait_until(m_wake, lock, deadline);
  return !m_stopped;
}

void AgentAutoUpdater::start() {
  m_thread = base::spawn_named(
      "lumo-agent-updates",
      [this] {
        if (!sleep_or_stop(kFirstWait)) return;
        while (true) {
          {
            std::lock_guard guard(m_mutex);
            if (m_stopped) return;
          }
          // run_once does not look at the stop flag, so a stop during a round takes effect when
          // the round returns.
          if (!sleep_or_stop(run_once())) return;
        }
      },
      m_parts.log);
}

void AgentAutoUpdater::stop() {
  std::lock_guard guard(m_mutex);
  m_stopped = true;
  m_wake.notify_all();
}

void run_agent_auto_update(AgentAutoUpdater& updater, const AgentUpdateFiles& files, store::EventSink& events,
                           base::Clock& clock, base::Logger& log) {
  // Recovery comes before start() so that it can't overlap with a new pass on the same agents.
  // Each recovered agent is announced as not updated.
  for (records::HarnessId agent : recover_cut_off_updates(files, clock, log)) {
    nlohmann::ordered_json payload = {{"harness", records::harness_id_text(agent)}, {"ok", false}};
    events.broadcast("lumo://agent-updated", base::compact_json(payload));
  }
  updater.start();
}

}  // namespace lumo::harness
