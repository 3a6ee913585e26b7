// Whether git is there, as the windows show it: checking and adopting a git the user chose, and
// the git status object (event "lumo://git"), made afresh on request or served from a 3-second
// cache. While the cached status says git wasn't found, one refresh follows right after the
// cache runs out, so a git installed meanwhile is announced without another request.
#pragma once

#include "base/Clock.h"
#include "base/Log.h"
#include "base/Result.h"
#include "platform/ProgramContext.h"
#include "records/JsonValue.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

namespace lumo::platform {

class ChildSearchPath;
class GitLocator;

// Makes the status object for the layers above.
class GitSetupProbe {
 public:
  virtual ~GitSetupProbe() = default;
  // At least "found" (whether a usable git was found) and "path".
  virtual records::JsonValue setup_status() = 0;
};

// What a fresh status reaches in the layers above.
class GitStatusNotices {
 public:
  virtual ~GitStatusNotices() = default;
  // Marks the agents' statuses stale, probes every agent again and announces the changes.
  virtual void rescan_agents() = 0;
  // Probes Claude Code alone again and announces a change.
  virtual void recheck_claude_code() = 0;
  // Emits "lumo://git" with the status to the windows.
  virtual void announce(const records::JsonValue& status) = 0;
};

// Reaches nothing.
class NoGitStatusNotices final : public GitStatusNotices {
 public:
  void rescan_agents() override {}
  void recheck_claude_code() override {}
  void announce(const records::JsonValue&) override {}
};

// One for every status whose refreshes reach nothing.
GitStatusNotices& no_git_status_notices();

class GitStatus {
 public:
  // The probe and the notices must outlive the status.
  struct Options {
    GitSetupProbe& probe;
    GitStatusNotices& notices = no_git_status_notices();
    ChildSearchPath* search_path = nullptr;  // default: the process's
    // None: ProgramContext::native with the locator, the clock and the logger. Its clock also
    // times the check of a chosen git, a real process. Must outlive the status.
    const ProgramLookups* context = nullptr;
  };

  // The locator is where a chosen git is pinned; the clock times the cache and the deferred
  // refresh. All three must outlive the status.
  GitStatus(GitLocator& locator, base::Clock& clock, base::Logger& log, Options options);
  // Stops a pending deferred refresh and waits for it.
  ~GitStatus();
  GitStatus(const GitStatus&) = delete;
  GitStatus& operator=(const GitStatus&) = delete;

  // Checks the file the user chose (a full path, named git, a file whose "--version" says "git
  // version", unchanged while checked), pins it, logs it and answers a fresh status.
  Result<records::JsonValue> choose_git_exe(std::string_view path);
  // A fresh status: the children's search path refreshed, every agent probed again; announced.
  records::JsonValue git_status_now();
  // The cached status when it is less than 3 seconds old; otherwise a fresh one (the search path
  // refreshed, Claude Code probed again), announced when it differs from the cached one.
  records::JsonValue refresh_git_status();
  // Keeps the status with the current time.
  void record_install_state(records::JsonValue status);

 private:
  records::JsonValue refresh(bool may_defer);
  void start_deferred_refresh(std::chrono::nanoseconds delay);
  // The options' lookups as they are now, or the running system's.
  ProgramContext program_context() const;

  GitLocator& m_locator;
  base::Clock& m_clock;
  base::Logger& m_log;
  Options m_options;

  std::mutex m_slot_mutex;
  std::optional<records::JsonValue> m_status;
  base::MonoTime m_made{};

  std::atomic<bool> m_deferred{false};
  std::mutex m_later_mutex;
  std::condition_variable m_later_cv;
  bool m_stopping = false;
  std::thread m_later;
};

}  // namespace lumo::platform
