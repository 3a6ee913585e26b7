#include "harness/registry/AntigravityConnect.h"

#include "base/Log.h"
#include "base/Runtime.h"
#include "harness/accounts/AccountRecords.h"
#include "harness/accounts/AccountStore.h"
#include "harness/registry/AgentStatusCache.h"
#include "store/EventSink.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <utility>

namespace lumo::harness {

using records::HarnessId;
using Json = nlohmann::ordered_json;

void AntigravityConnect::antigravity_connect() {
  {
    std::lock_guard state(m_state);
    const bool already = std::exchange(m_running, true);
    m_needs.events.broadcast(kAntigravityConnectEvent, Json{{"state", "waiting"}}.dump());
    if (already) return;
  }
  m_needs.runtime.spawn_blocking([this] { connect(); },
                                 [this](base::BlockingEnd end) {
                                   // A sign-in the runtime never ran (it was shutting down) or that
                                   // broke off leaves the next one free to start.
                                   if (end.how == base::BlockingEnd::How::Finished) return;
                                   std::lock_guard state(m_state);
                                   m_running = false;
                                 });
}

void AntigravityConnect::connect() {
  AntigravitySignIn sign_in = m_needs.sign_in;
  sign_in.cancel = &m_cancel;
  const Result<void> signed_in_now = antigravity_sign_in(sign_in, m_needs.system.programs());
  if (signed_in_now) {
    if (auto cleared = m_needs.accounts.clear_account_limit(HarnessId::Gemini, kDefaultAccount); !cleared)
      m_needs.log.line(fmt::format("[lumo] Antigravity's limit couldn't be lifted: {}", cleared.error().message()));
  }
  // The re-probe answers no news (nothing changed, or the agent's update runs), a change with the
  // same program and account, or a new status (new program, new signed-in account).
  const std::optional<AgentChange> change = m_needs.statuses.recheck_agent_status(HarnessId::Gemini);
  const bool signed_in = signed_in_now.has_value() || (change && change->login);
  if (signed_in_now || change) m_needs.statuses.announce_agent_changes(HarnessId::Gemini, kDefaultAccount, signed_in);
  if (signed_in) m_needs.statuses.refresh_models_in_background(HarnessId::Gemini, std::string(kDefaultAccount));
  Json outcome = Json::object();
  if (signed_in_now) {
    outcome["state"] = "done";
  } else {
    outcome["state"] = "failed";
    outcome["error"] = signed_in_now.error().message();
  }
  // The end is told and the next sign-in let in at once: a click on "Sign in" right after a
  // failure starts a new one rather than joining the one that has just ended.
  std::lock_guard state(m_state);
  m_needs.events.broadcast(kAntigravityConnectEvent, outcome.dump());
  m_running = false;
}

Result<InstalledAdapter> AntigravityConnect::install_adapter_now() {
  std::unique_lock installing(m_installing, std::try_to_lock);
  if (!installing.owns_lock()) return Error("Antigravity's adapter is being installed already");
  const AdapterRelease release = m_needs.system.release();
  if (release.version.empty())
    return Error("Antigravity has no release that Lumo installs from, so it wasn't installed");
  Result<InstalledAdapter> installed = install_adapter(m_needs.install, release, m_needs.system.programs());
  if (installed) {
    m_needs.log.line(fmt::format("[lumo] Antigravity's adapter {} is installed", installed->version));
  } else {
    m_needs.log.line("[lumo] " + installed.error().message());
  }
  // A failed unpack may have left a half-written version folder: the probe says what is there.
  m_needs.statuses.invalidate_agent_statuses();
  m_needs.statuses.recheck_and_announce(HarnessId::Gemini, kDefaultAccount, false);
  return installed;
}

}  // namespace lumo::harness
