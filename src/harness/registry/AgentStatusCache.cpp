/*
 * Keeps one list of agent statuses and decides how much probing is needed to keep it current. A
 * full scan replaces the list, a recheck replaces one entry, and a quick check compares a version
 * probe with the entry before it asks for a recheck. Differences come back as changes, which are
 * then logged, broadcast and, when the login flag is set, followed by a model refresh. Separate
 * mutexes guard the list with its scan time, the quick-check time and the per-agent probe times.
 * None of them is held while a probe runs, so readers don't wait for one.
 */
#include "harness/registry/AgentStatusCache.h"

#include "base/Text.h"
#include "base/Thread.h"
#include "platform/Analytics.h"
#include "store/EventSink.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <set>

namespace lumo::harness {

using records::HarnessId;
using records::HarnessStatus;

namespace {

// Drops the fraction, so 59.9 seconds counts as 59; the limits in this file rely on that.
std::chrono::seconds whole_seconds(base::MonoTime from, base::MonoTime to) {
  return std::chrono::duration_cast<std::chrono::seconds>(to - from);
}

// The pointer leads into `list`, so it must not outlive the list or a change to it.
const HarnessStatus* find_status(const std::vector<HarnessStatus>& list, HarnessId id) {
  for (const HarnessStatus& status : list)
    if (status.id == id) return &status;
  return nullptr;
}

std::string optional_text(const std::optional<std::string>& text) {
  return text ? *text : "(none)";
}

}  // namespace

// Walks `next` only: an agent that is in `old` but no longer in `next` gives no change.
std::vector<AgentChange> agent_status_changes(const std::vector<HarnessStatus>& next,
                                              const std::vector<HarnessStatus>& old) {
  std::vector<AgentChange> changes;
  for (const HarnessStatus& status : next) {
    const HarnessStatus* before = find_status(old, status.id);
    if (!before) {
      changes.push_back({true, status.id});
      continue;
    }
    // Any difference in the JSON form counts as a change, but only the four fields below set the
    // login flag. A version going from 1.0 to 1.1 gives a change with login false; another auth
    // kind gives login true.
    if (records::harness_status_to_value(status) == records::harness_status_to_value(*before)) continue;
    bool login = status.installed != before->installed || status.auth.kind != before->auth.kind ||
                 status.auth.detail != before->auth.detail || status.account != before->account;
    changes.push_back({login, status.id});
  }
  return changes;
}

AgentStatusCache::AgentStatusCache(Services services) : m_services(services) {}

std::optional<std::vector<HarnessStatus>> AgentStatusCache::cached_agent_statuses() const {
  std::lock_guard guard(m_cache_mutex);
  return m_statuses;
}

std::optional<HarnessStatus> AgentStatusCache::cached_status(HarnessId id) const {
  std::lock_guard guard(m_cache_mutex);
  if (!m_statuses) return std::nullopt;
  if (const HarnessStatus* status = find_status(*m_statuses, id)) return *status;
  return std::nullopt;
}

// Drops only the scan time. Readers still get the old statuses, while the next
// current_agent_statuses call sees no time and scans.
void AgentStatusCache::invalidate_agent_statuses() {
  std::lock_guard guard(m_cache_mutex);
  if (m_statuses) m_scanned_at.reset();
}

// Gives the previous status only while an update runs and that status exists; otherwise the caller
// has to probe.
std::optional<HarnessStatus> AgentStatusCache::status_while_updating(
    const std::optional<std::vector<HarnessStatus>>& previous, HarnessId id) const {
  if (!previous || !m_services.updates.agent_update_running(id)) return std::nullopt;
  if (const HarnessStatus* status = find_status(*previous, id)) return *status;
  return std::nullopt;
}

void AgentStatusCache::note_agents_probed(const std::vector<HarnessId>& ids) {
  base::MonoTime now = m_services.clock.mono_now();
  std::lock_guard guard(m_probe_mutex);
  for (HarnessId id : ids)
    m_probed_at[id] = now;
}

// Probes without holding a lock, working from a copy of the list. Agents being updated keep their
// previous status, because a probe could meet a half-replaced program.
AgentScan AgentStatusCache::scan_agent_statuses() {
  std::optional<std::vector<HarnessStatus>> copy = cached_agent_statuses();
  bool some_updating = false;
  for (HarnessId id : records::kHarnessIds)
    if (status_while_updating(copy, id)) some_updating = true;
  std::vector<HarnessStatus> statuses;
  if (some_updating) {
    auto detect = [this](HarnessId id) { return m_services.detector.detect_harness(id); };
    statuses = per_agent_threads(
        [&](HarnessId id) {
          // Asked again inside the thread: an update that ended since the loop above lets this
          // agent be probed after all.
          if (auto kept = status_while_updating(copy, id)) return *kept;
          return m_services.detector.detect_harness(id);
        },
        detect, m_services.log);
  } else {
    statuses = m_services.detector.detect_all();
  }
  note_agents_probed({records::kHarnessIds.begin(), records::kHarnessIds.end()});
  AgentScan scan;
  {
    std::lock_guard guard(m_cache_mutex);
    // Compared with the list as it is now, not with the copy taken at the start, so a recheck that
    // finished during the scan isn't reported twice. A first scan has nothing to compare with and
    // reports no changes.
    if (m_statuses) scan.changes = agent_status_changes(statuses, *m_statuses);
    m_scanned_at = m_services.clock.mono_now();
    m_statuses = statuses;
  }
  scan.statuses = std::move(statuses);
  return scan;
}

AgentScan AgentStatusCache::current_agent_statuses(bool fresh) {
  if (!fresh) {
    std::lock_guard guard(m_cache_mutex);
    // A list scanned 59.9 seconds ago is still used, one scanned 60 seconds ago is not. After
    // invalidation, or when a recheck made the list, there is no scan time and a scan follows.
    if (m_statuses && m_scanned_at && whole_seconds(*m_scanned_at, m_services.clock.mono_now()).count() <= 59)
      return {*m_statuses, {}};
  }
  // The guard's block has ended by now; the scan locks the same mutex, which can't be locked twice
  // by one thread.
  return scan_agent_statuses();
}

// Probes one agent in full and puts the result into the list. During an update a cached status is
// left alone, but an agent without one is probed anyway.
std::optional<AgentChange> AgentStatusCache::recheck_agent_status(HarnessId id) {
  if (m_services.updates.agent_update_running(id) && cached_status(id)) return std::nullopt;
  HarnessStatus status = m_services.detector.detect_harness(id);
  note_agents_probed({id});
  std::lock_guard guard(m_cache_mutex);
  // The list now holds a single agent, so the scan time stays empty and the next
  // current_agent_statuses call still scans them all.
  if (!m_statuses) {
    m_statuses = std::vector<HarnessStatus>{status};
    m_scanned_at.reset();
    return AgentChange{true, id};
  }
  // Must come before the entry is overwritten below, or the new status would be compared with
  // itself.
  std::vector<AgentChange> changes = agent_status_changes({status}, *m_statuses);
  auto it = std::find_if(m_statuses->begin(), m_statuses->end(), [&](const HarnessStatus& s) { return s.id == id; });
  if (it != m_statuses->end())
    *it = std::move(status);
  else
    m_statuses->push_back(std::move(status));
  if (changes.empty()) return std::nullopt;
  // One status was compared, so there is at most one change.
  return changes.front();
}

// Does nothing before a first list exists or while the agent is being updated. The version probe
// can't tell whether the sign-in changed, so a match here says nothing about that.
std::optional<AgentChange> AgentStatusCache::quick_check_agent(bool announce, HarnessId id) {
  if (!cached_agent_statuses() || m_services.updates.agent_update_running(id)) return std::nullopt;
  HarnessProbe probe = m_services.detector.version_probe(id);
  note_agents_probed({id});
  std::optional<HarnessStatus> cached = cached_status(id);
  // An agent missing from the list has nothing to compare and goes straight to the recheck.
  if (cached) {
    std::optional<std::string> program;
    if (probe.program) program = base::to_valid_utf8(probe.program->string());
    // A program that was found but is broken must be cached as not installed, a working one as
    // installed, and no program at all as not installed.
    bool installed_agrees = probe.program ? cached->installed == !probe.broken : !cached->installed;
    if (installed_agrees && cached->path == program && cached->version == probe.version &&
        cached->broken == probe.broken && cached->broken_needs == probe.broken_needs)
      return std::nullopt;
  }
  if (announce)
    m_services.log.line(
        fmt::format("[lumo] agent {}: the program moved (quick check) → re-checked", records::harness_id_text(id)));
  std::optional<AgentChange> change = recheck_agent_status(id);
  // The recheck may find the same status after all, and then nothing is announced.
  if (announce && change) {
    announce_agent_changes(id, "default", change->login);
    if (change->login) refresh_models_in_background(id, "default");
  }
  return change;
}

void AgentStatusCache::announce_scan(const AgentScan& scan) {
  for (const AgentChange& change : scan.changes) {
    announce_agent_changes(change.id, "default", change.login);
    if (change.login) refresh_models_in_background(change.id, "default");
  }
}

std::vector<HarnessStatus> AgentStatusCache::quick_check_agents() {
  // The first list comes from a full scan, whose statuses are returned directly; the quick-check
  // time is not set by it.
  if (!cached_agent_statuses()) {
    AgentScan scan = scan_agent_statuses();
    announce_scan(scan);
    return scan.statuses;
  }
  {
    // Checking and setting the time under one lock lets just one of several simultaneous callers
    // start the checks; the others return the cached list.
    std::unique_lock clock_guard(m_quick_mutex);
    base::MonoTime now = m_services.clock.mono_now();
    // 2.9 seconds counts as 2 and returns the cached list; at 3.0 seconds the checks run again.
    if (m_quick_checked_at && whole_seconds(*m_quick_checked_at, now).count() <= 2) {
      std::lock_guard guard(m_cache_mutex);
      return m_statuses.value_or(std::vector<HarnessStatus>{});
    }
    m_quick_checked_at = now;
  }
  // The returned statuses are placeholders: quick_check_agent stores its findings in the cache,
  // which is read afterwards.
  per_agent_threads(
      [this](HarnessId id) {
        quick_check_agent(true, id);
        return HarnessStatus{};
      },
      [](HarnessId) { return HarnessStatus{}; }, m_services.log);
  return cached_agent_statuses().value_or(std::vector<HarnessStatus>{});
}

// Runs the same checks as quick_check_agents, but without its time limit and without setting its
// time.
void AgentStatusCache::rescan_agents_and_announce() {
  if (!cached_agent_statuses()) {
    announce_scan(scan_agent_statuses());
    return;
  }
  per_agent_threads(
      [this](HarnessId id) {
        quick_check_agent(true, id);
        return HarnessStatus{};
      },
      [](HarnessId) { return HarnessStatus{}; }, m_services.log);
}

// Reads the status from the cache, so the cache must be updated first. With no cached status the
// event still goes out with a null status, but no analytics event follows.
void AgentStatusCache::announce_agent_changes(HarnessId id, std::string_view account, bool login) {
  std::optional<HarnessStatus> status = cached_status(id);
  std::string_view id_text = records::harness_id_text(id);
  m_services.log.line(fmt::format(
      "[lumo] agent {} ({}) changed: installed={} auth={} version={} login={}", id_text, account,
      status ? (status->installed ? "true" : "false") : "(none)", status ? status->auth.kind : "(none)",
      status ? optional_text(status->version) : "(none)", login));
  nlohmann::ordered_json payload = nlohmann::ordered_json::object();
  payload["id"] = std::string(id_text);
  payload["status"] = status ? records::harness_status_to_value(*status) : nlohmann::ordered_json(nullptr);
  payload["account"] = std::string(account);
  payload["login"] = login;
  m_services.events.broadcast("lumo://agents", payload.dump());
  if (!status) return;
  std::string_view action = login             ? "signed_in"
                            : status->broken  ? "broken"
                            : status->installed ? "installed"
                                                : "removed";
  nlohmann::ordered_json props = nlohmann::ordered_json::object();
  props["harness"] = std::string(id_text);
  props["signed_in"] = status->auth.kind != "none";
  m_services.analytics.track_action("agent_action", action, props);
}

void AgentStatusCache::recheck_and_announce(HarnessId id, std::string_view account, bool login) {
  // The list isn't rechecked for a named account; without a login there is nothing to announce for
  // it.
  if (account != "default") {
    if (!login) return;
    announce_agent_changes(id, account, true);
    refresh_models_in_background(id, std::string(account));
    return;
  }
  std::optional<AgentChange> change = recheck_agent_status(id);
  // The caller's login flag counts even when the recheck finds no difference: the change is
  // announced and the models are refreshed. A version change alone is announced without a refresh.
  bool flag = login || (change && change->login);
  if (change || login) announce_agent_changes(id, "default", flag);
  if (flag) refresh_models_in_background(id, "default");
}

void AgentStatusCache::refresh_models_in_background(HarnessId id, const std::string& account) {
  // The held action calls this method again, so an update that has started by then holds it back
  // once more. It captures `this`, so the cache must outlive it, and it keeps its own copy of the
  // account name.
  if (m_services.updates.defer_until_update_done(id, [this, id, account] { refresh_models_in_background(id, account); }))
    return;
  m_services.models.refresh_models_in_background(id, account);
}

// Starts with "default" and skips repeated names, so each account is requested once.
void AgentStatusCache::refresh_models_all_accounts(HarnessId id) {
  std::vector<std::string> names{"default"};
  for (const auto& account : m_services.accounts.harness_accounts(id))
    if (std::find(names.begin(), names.end(), account.name) == names.end()) names.push_back(account.name);
  for (const std::string& name : names)
    refresh_models_in_background(id, name);
}

std::optional<std::string> AgentStatusCache::models_unavailable_hint(HarnessId id, std::string_view account) const {
  auto found = m_services.accounts.find_account(id, account);
  bool api = found && found->kind == "api";
  std::optional<HarnessStatus> status = cached_status(id);
  if (!status) return std::nullopt;
  const std::string& name = status->name;
  if (!status->installed) {
    // The specific needs come before the general broken case, so a broken agent that needs Node.js
    // gets the Node.js hint and not the reinstall one.
    if (status->broken_needs == "git") return fmt::format("Install Git for Windows to see {}'s models", name);
    if (status->broken_needs == "git_path") return fmt::format("Correct {}'s Git Bash setting to see its models", name);
    if (status->broken_needs == "node") return fmt::format("Install Node.js to see {}'s models", name);
    if (status->broken) return fmt::format("Reinstall {} to see its models", name);
    return fmt::format("Install {} to see its models", name);
  }
  // Only these four agents get the connect hint, and only for the default account when it isn't an
  // API account.
  bool connect_kind = id == HarnessId::Codex || id == HarnessId::Gemini || id == HarnessId::Cursor || id == HarnessId::Pi;
  if (account == "default" && !api && connect_kind && status->auth.kind == "none")
    return fmt::format("Connect {} to see its models", name);
  return std::nullopt;
}

std::optional<std::string> AgentStatusCache::models_hint_after_quick_check(HarnessId id, std::string_view account) {
  bool recent = false;
  {
    // The lock ends before the quick check, which locks the same mutex to note its probe time.
    std::lock_guard guard(m_probe_mutex);
    if (auto it = m_probed_at.find(id); it != m_probed_at.end())
      recent = whole_seconds(it->second, m_services.clock.mono_now()).count() < 60;
  }
  if (!recent) quick_check_agent(true, id);
  return models_unavailable_hint(id, account);
}

// May block for a full scan when there is no list yet; changes found by that scan are not
// announced.
std::vector<HarnessId> installed_agents(AgentStatusCache& cache) {
  std::optional<std::vector<HarnessStatus>> statuses = cache.cached_agent_statuses();
  if (!statuses) statuses = cache.scan_agent_statuses().statuses;
  std::vector<HarnessId> ids;
  for (const HarnessStatus& status : *statuses)
    if (status.installed) ids.push_back(status.id);
  return ids;
}

}  // namespace lumo::harness
