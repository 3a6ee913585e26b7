// The one way Lumo runs git. Each call starts one git process in a folder, with an argument
// vector (no shell), "-c core.longpaths=true" first, prompts turned off (GIT_TERMINAL_PROMPT=0,
// GCM_INTERACTIVE=never) and standard input closed, waits for it and hands back its output as
// trimmed text, exact text or raw bytes, or git's own message as the error. Commands that reach
// the network (fetch, pull, push, ls-remote, clone) get a time limit, after
// which git and everything it started are ended: a git that waits for a password, a host or a
// lock never holds its caller for ever. Nothing is kept between calls.
//
// Runs that only look (status, diffs, listings, logs) go through the runner's read-only form,
// so that a repository's own configuration (a cloned or copied one's included) runs no program
// when Lumo only looks at it.
//
// Values from outside (branch names, revisions, paths typed or spoken) never go into the
// arguments as they are: see GitArgs.h.
#pragma once

#include "base/Clock.h"
#include "base/Log.h"
#include "base/Result.h"
#include "platform/ProcessCommand.h"
#include "platform/ProgramContext.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::platform {
class ChildSearchPath;
class GitLocator;
class QuitJobs;
}

namespace lumo::workspace {

class GitIdentity;

// Git's arguments after the fixed leading ones, each one argument.
using GitArgv = std::vector<std::string>;

// How long a network command may run before it is ended.
inline constexpr std::chrono::seconds kGitNetworkLimit{300};

class GitRunner {
 public:
  struct Options {
    // How git is found; asked on every call, so a git chosen or installed meanwhile is used.
    // None: the running system (ProgramContext::native) with `pinned_git` and the runner's
    // clock and logger. Must outlive the runner and its copies.
    const platform::ProgramLookups* context = nullptr;
    // The pinned git of the default context; none: nothing is pinned.
    platform::GitLocator* pinned_git = nullptr;
    // The children's search path that require_git refreshes. Default: the process's own.
    platform::ChildSearchPath* search_path = nullptr;
    // The identity run_git adds to every command it runs; none adds nothing.
    GitIdentity* identity = nullptr;
    std::chrono::nanoseconds network_limit = kGitNetworkLimit;
    // Where network commands are listed while they run, so that a quit ends them; none: only the
    // limit and Lumo's death end them.
    platform::QuitJobs* quit_jobs = nullptr;
    // Where every other command is listed while it runs: a local git normally ends by itself, and
    // the quit lets it, but one that hangs (a stuck file system, a wrapper that waits) must not
    // hold the quit up for ever. None: only Lumo's death ends them.
    platform::QuitJobs* local_quit_jobs = nullptr;
  };

  // The clock times the network limit; the logger takes the missing-git warning. Both must
  // outlive the runner and its copies.
  GitRunner(base::Clock& clock, base::Logger& log);
  GitRunner(base::Clock& clock, base::Logger& log, Options options);

  // The read-only form: a copy of this runner whose every run (the three forms below,
  // git_command and run_command) only looks. Git then runs no file system monitor
  // (core.fsmonitor=false), no hook (core.hooksPath=<null device>), no signature program
  // (log.showSignature=false) and none of the clean, smudge or process filters that the
  // repository's own configuration (its config file, its worktree's, and what they include)
  // defines: those drivers are read with "git config" first and set empty, and not required. A
  // filter of the user's own configuration (git-lfs) still runs, as the user's git runs it.
  // When the drivers can't be read, nothing runs and that is the error.
  GitRunner read_only() const;

  // A copy of this runner whose network commands end after `limit` at most (never later than
  // this runner's own limit), for a network step that is only worth a short wait.
  GitRunner with_network_limit(std::chrono::nanoseconds limit) const;

  // Git's standard output as UTF-8 (invalid sequences as U+FFFD), trimmed. On failure the error
  // is git's standard error, trimmed, or its trimmed standard output when the error is empty.
  // Carries the user's identity (Options::identity), so commits made through it are the user's.
  // For one-line answers and for commands of which only success matters.
  Result<std::string> run_git(const std::filesystem::path& folder, const GitArgv& args) const;
  // Git's standard output as UTF-8, not trimmed (line ends and NULs kept); on failure git's
  // standard error, trimmed, even when empty. For output read by position.
  Result<std::string> run_git_exact(const std::filesystem::path& folder, const GitArgv& args) const;
  // Git's standard output, byte for byte (file contents, and NUL-split lists whose paths must
  // come back exactly as git wrote them); on failure as run_git_exact.
  Result<std::string> run_git_bytes(const std::filesystem::path& folder, const GitArgv& args) const;
  // The one path git answers alone on its output (rev-parse's --show-toplevel, --git-dir,
  // --git-common-dir): its bytes without the line end git puts after it, so a folder whose name
  // ends in a space or holds a line break comes back whole; on failure as run_git_exact.
  Result<std::string> run_git_path(const std::filesystem::path& folder, const GitArgv& args) const;

  // The git command with the fixed leading arguments, the prompts turned off and standard input
  // closed, for callers that add arguments, a folder, variables or input of their own; run it
  // with `run_command`. A git that can't be found gives a command that never starts.
  platform::ProcCommand git_command() const;
  // Runs a command made from `git_command` to its end: the network limit applies as for the
  // three forms above. Errors: "git: " and the reason when git can't be found (ErrorKind::GitMissing)
  // or started, and the time-limit message (ErrorKind::TimedOut). Git's own exit code is the
  // caller's to read.
  Result<platform::CommandOutput> run_command(const platform::ProcCommand& command) const;

  // Whether git can be found, looking once more after refreshing the children's search path
  // (git may have been installed while Lumo runs); the error, of kind GitMissing, says how to install it.
  Result<void> require_git() const;
  // Writes one log line when git can't be found; run once at start-up.
  void warn_if_git_missing() const;

  // The identity variables run_git adds (Options::identity), for commands that callers run
  // themselves; empty without an identity.
  platform::EnvPairs identity_env() const;

  // The log the runner was given, for callers that run git on threads of their own.
  base::Logger& logger() const { return *m_log; }
  // Where the runner lists its local commands while they run (Options::local_quit_jobs), for
  // the workspace's own scripts, which the quit ends as it ends them; none without one.
  platform::QuitJobs* local_quit_jobs() const { return m_options.local_quit_jobs; }

  // The folder exists and lies in a git work tree ("rev-parse --show-toplevel" answers).
  bool git_toplevel(const std::filesystem::path& folder) const;
  // The folder has a ".git" entry and git says "true" to "rev-parse --is-inside-work-tree".
  bool is_git_work_tree(const std::filesystem::path& folder) const;

 private:
  enum class WithIdentity { No, Yes };
  Result<platform::CommandOutput> run_in(const std::filesystem::path& folder, const GitArgv& args,
                                         WithIdentity identity) const;

  // The variables that empty the repository's own filter drivers for a run in `folder`.
  Result<platform::EnvPairs> repository_filters_off(const std::filesystem::path& folder) const;
  // The options' lookups as they are now, or the running system's with the pinned git.
  platform::ProgramContext program_context() const;

  Options m_options;
  base::Clock* m_clock;
  base::Logger* m_log;
  bool m_read_only = false;
};

// The top folder of the work tree that holds `folder` ("rev-parse --show-toplevel"); nullopt
// when git fails or answers nothing.
std::optional<std::filesystem::path> repo_toplevel(const GitRunner& git, const std::filesystem::path& folder);

// Whether the folder has an entry named ".git": a folder in a main work tree, a file in a
// linked worktree. Git is not run.
bool has_git_entry(const std::filesystem::path& folder);

// The git subcommand of an argument list: the first argument that is neither a global option
// nor the value of one ("-c name=value", "-C folder", ...); empty when there is none.
std::string_view git_subcommand(const std::vector<std::string>& args);

}  // namespace lumo::workspace
