// The agents' sign-in baseline: for every agent and account, a fingerprint of the agent's program
// and of its sign-in as last seen, so that a watcher report of changed files leads to a recheck
// and an announcement only when one of them really changed. Taken whole at start-up; the resume
// after sleep looks at all six agents again (refresh_after_resume).
#pragma once

#include "base/Log.h"
#include "harness/accounts/AccountEnv.h"
#include "harness/accounts/AgentFileChanges.h"
#include "harness/registry/AgentStatusCache.h"
#include "platform/ProgramContext.h"

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace lumo::harness {

struct SigninFingerprint {
  // "default" only: "<path>:<size>:<last write in Unix ms>" of the agent's program, "none" when
  // there is none; empty for every other account.
  std::string program;
  std::string signin;
  bool operator==(const SigninFingerprint&) const = default;
};

// The short text that summarises an agent's sign-in files in a folder (none: the agent's own
// folders); it differs whenever the sign-in differs, and only then (agent_signin_detail).
using SigninDetail = std::function<std::string(records::HarnessId id, const std::optional<std::filesystem::path>& folder)>;

// "<path>:<size>:<ms>", with 0 for metadata that can't be read or a time before 1970; "none".
std::string program_fingerprint(const std::optional<std::filesystem::path>& program);

using SigninTable = std::map<std::pair<records::HarnessId, std::string>, SigninFingerprint>;

struct FingerprintChange {
  bool program_changed = false;
  bool signin_changed = false;
};
// Compares with the stored entry (none: both changed) and stores the new one in its place.
FingerprintChange store_signin_fingerprint(SigninTable& baseline, records::HarnessId id, const std::string& account,
                                           SigninFingerprint fingerprint);

class SigninBaseline final : public AgentFileChanges {
 public:
  struct Services {
    AgentStatusCache& cache;
    const AccountLookup& accounts;
    const platform::ProgramLookups& context;
    SigninDetail signin_detail;
    base::Logger& log;
  };
  explicit SigninBaseline(Services services);

  SigninFingerprint signin_fingerprint(records::HarnessId id, const std::string& account) const;
  // The start-up job: fills the whole table (API connections left out) and replaces it.
  void record_signin_baseline();
  // The reaction to a watcher report for one agent and account (none: "default").
  void on_agent_files_changed(records::HarnessId id, const std::optional<std::string>& account) override;

 private:
  Services m_services;
  std::mutex m_mutex;
  std::optional<SigninTable> m_table;
};

}  // namespace lumo::harness
