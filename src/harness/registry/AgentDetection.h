// Agent detection: the whole status of one agent from what is on the computer now (its program
// and version, its sign-in files, sign-in commands and variables, Lumo's API connections, the
// commands that install, sign in, update and repair it), and the scan of all six at once.
#pragma once

#include "harness/accounts/AccountEnv.h"
#include "harness/accounts/AccountSignIn.h"
#include "harness/accounts/SigninInfo.h"
#include "harness/actions/AgentCommands.h"
#include "harness/registry/AntigravityAdapter.h"
#include "harness/registry/HarnessPrograms.h"
#include "platform/ProgramContext.h"
#include "platform/QuitJobs.h"
#include "records/AgentStatus.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace lumo::harness {

// The minimum Claude Code versions the newest models need, newest first.
struct ClaudeModelMinimum {
  std::string_view model;
  std::string_view version;
};
inline constexpr ClaudeModelMinimum kClaudeModelMinimums[] = {{"Fable 5.2", "2.1.321"}, {"Opus 5.5", "2.1.280"}};

// The e-mail in "<home>/.cursor/cli-config.json" at "/authInfo/email", trimmed, when it holds "@".
std::optional<std::string> auth_file_email(const std::filesystem::path& home, base::Clock& clock);

// The accounts' readers of the sign-ins the agents' own files hold: Cursor's e-mail
// (auth_file_email) and Antigravity's sign-in type (antigravity_auth_type).
class AgentFileSigninReaders final : public SigninReaders {
 public:
  explicit AgentFileSigninReaders(base::Clock& clock) : m_clock(clock) {}
  std::optional<std::string> cursor_email(const std::filesystem::path& home) const override;
  std::optional<std::string> antigravity_auth_type(const std::filesystem::path& folder) const override;

 private:
  base::Clock& m_clock;
};

// What the status cache asks of detection.
class AgentProbes {
 public:
  virtual ~AgentProbes() = default;
  virtual records::HarnessStatus detect_harness(records::HarnessId id) const = 0;
  virtual std::vector<records::HarnessStatus> detect_all() = 0;
  virtual HarnessProbe version_probe(records::HarnessId id) const = 0;
  // Where the agent's program is, without running it (by default what the version probe found).
  virtual std::optional<std::filesystem::path> find_program(records::HarnessId id) const {
    return version_probe(id).program;
  }
};

// The background warm-up of the protocol adapters: npx fetches their packages into npm's cache.
class AdapterWarmUp {
 public:
  virtual ~AdapterWarmUp() = default;
  // Starts the warm-up of `packages` with `npx`; never waits for it.
  virtual void start_warm_up(const std::filesystem::path& npx, std::vector<std::string> packages) = 0;
};

// No warm-up: the first turn of each adapter fetches its package.
class NoAdapterWarmUp final : public AdapterWarmUp {
 public:
  void start_warm_up(const std::filesystem::path&, std::vector<std::string>) override {}
};

// Also what the accounts' sign-in asks of the agents: each agent's program where detection finds
// it, its login command and Antigravity's billing kind.
class AgentDetector final : public AgentProbes, public AgentSignInFacts {
 public:
  struct Services {
    // The system as it is now: search rules, variables, search path, home, clock and logger.
    const platform::ProgramLookups& context;
    const AccountLookup& accounts;
    AdapterReleases& releases;
    NpmGlobalInstall npm_global_install;
    AdapterWarmUp& warm_up;
  };

  explicit AgentDetector(Services services);

  // The agent's whole status. Never fails; blocks while the agent's programs run.
  records::HarnessStatus detect_harness(records::HarnessId id) const override;
  // The six statuses in agent order, detected in parallel; the first call of a run then starts
  // the warm-up of the installed Codex and pi adapters.
  std::vector<records::HarnessStatus> detect_all() override;
  HarnessProbe version_probe(records::HarnessId id) const override;
  std::optional<std::filesystem::path> find_program(records::HarnessId id) const override;
  std::string login_command(records::HarnessId id,
                            const std::optional<std::filesystem::path>& program) const override;
  std::string antigravity_billing_kind(const std::optional<std::string>& auth_type, bool keychain_signed_in,
                                       bool api_key) const override;
  platform::ProgramContext context() const { return m_services.context.program_context(); }

 private:
  records::AuthStatus sign_in(records::HarnessId id, bool runnable, const std::optional<std::filesystem::path>& program,
                              const platform::ProgramContext& context) const;

  Services m_services;
  std::atomic<bool> m_warm_up_tried{false};
};

// Runs `step` for each agent on its own thread, in agent order, and waits for all six; an agent
// whose thread ends without a status gets `fallback` on the calling thread.
std::vector<records::HarnessStatus> per_agent_threads(
    const std::function<records::HarnessStatus(records::HarnessId)>& step,
    const std::function<records::HarnessStatus(records::HarnessId)>& fallback, base::Logger& log);

// Whether a Google account is signed in for Antigravity: "antigravity-acp/acp_token.json" exists
// in its home folder (the system keychain Lumo could also ask is macOS's alone).
bool gemini_token_signed_in(const std::filesystem::path& gemini_home);

// Runs "npx -y <package> --version" for each package with Lumo's npm cache, under the search path
// that turns use for npx (`path_with_node_of`), logging each outcome. Each run's group is listed
// in `jobs`, so their end_all() ends the warm-up at once.
void warm_up_adapters(const platform::ProgramContext& context, const std::filesystem::path& npx,
                      const std::vector<std::string>& packages, platform::QuitJobs& jobs);

}  // namespace lumo::harness
