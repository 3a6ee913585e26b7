// Connecting Antigravity from inside Lumo (it signs in through its adapter, in the browser): one
// sign-in at a time on a blocking thread, the account's limit lifted once it succeeds, the agent
// probed again and its change announced, its models refreshed, and the windows told how it went
// ("lumo://antigravity-connect" {"state": "waiting" | "done"} or {"state": "failed", "error"}).
// Also its install from inside Lumo where no install line runs in a terminal: the checked
// download of the adapter (AntigravityAdapter.h), then the agent probed again and announced.
#pragma once

#include "base/Forward.h"
#include "harness/registry/AntigravityAdapter.h"
#include "harness/registry/AntigravitySignIn.h"
#include "platform/ProgramContext.h"

#include <functional>
#include <mutex>
#include <string_view>

namespace lumo::base {
class Runtime;
}
namespace lumo::store {
class EventSink;
}

namespace lumo::harness {

class AccountStore;
class AgentStatusCache;

inline constexpr std::string_view kAntigravityConnectEvent = "lumo://antigravity-connect";

// What a connect or an install asks of the application, on the thread it runs on.
class AntigravitySystem {
 public:
  virtual ~AntigravitySystem() = default;
  // This system's program search, as it is now.
  virtual platform::ProgramContext programs() const = 0;
  // The release to install; an empty version when none is known.
  virtual AdapterRelease release() = 0;
};

struct AntigravityConnectNeeds {
  AntigravitySignIn sign_in;
  AntigravitySystem& system;
  AccountStore& accounts;
  AgentStatusCache& statuses;
  store::EventSink& events;
  base::Runtime& runtime;
  base::Logger& log;
  // Where and how the adapter is installed (no download: it isn't installed here).
  AdapterInstall install = {};
};

class AntigravityConnect {
 public:
  // Everything the needs name must outlive this.
  explicit AntigravityConnect(AntigravityConnectNeeds needs) : m_needs(std::move(needs)) {}

  // Tells the windows the sign-in waits, and starts it unless one runs already.
  void antigravity_connect();
  // At quit: a sign-in that waits for the user ends now (as failed), and none starts any more.
  void stop() { m_cancel.cancel(); }

  // Installs the release to install now, one install at a time, and announces the agent's new
  // status. Blocks for the download (a thread of its own or the blocking pool).
  Result<InstalledAdapter> install_adapter_now();

 private:
  void connect();

  AntigravityConnectNeeds m_needs;
  SignInCancel m_cancel;
  // Whether a sign-in runs, and the order of what the windows hear: a call either joins the
  // running sign-in (and hears its end) or comes after that end was told and starts the next.
  std::mutex m_state;
  bool m_running = false;
  std::mutex m_installing;
};

}  // namespace lumo::harness
