/*
 * Starts git as a child process, chooses the settings, time limit and identity of a run, and turns
 * its outcome into text or an error. The run_git family goes through run_in, which builds the
 * command, and run_command, which runs it. A read-only runner first asks git which filters the
 * repository configures and switches them off for the real command. Network subcommands run under
 * a time limit; others run to their end. The runner keeps pointers to its clock, log and search
 * path, which must outlive it and its copies.
 */
#include "workspace/GitRunner.h"

#include "base/DateTime.h"
#include "base/Text.h"
#include "platform/ChildSearchPath.h"
#include "platform/Environment.h"
#include "platform/PathText.h"
#include "platform/GitDiscovery.h"
#include "platform/ProgramResolution.h"
#include "workspace/GitIdentity.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <system_error>
#include <utility>

namespace lumo::workspace {

using base::ErrorKind;

namespace {

// Subcommands that may talk to another machine, and so may wait on it, or on a password or a
// host-key question, for as long as it takes.
constexpr std::string_view kNetworkSubcommands[] = {"fetch", "pull", "push", "ls-remote", "clone"};

// A local git run to its end. A local git normally ends by itself, but one that hangs (a stuck file
// system, a wrapper that waits) must not hold a quit up for ever: with `quit_jobs` its group is
// listed while it runs, so that the quit can end it.
Result<platform::CommandOutput> local_output(const platform::ProcCommand& command,
                                             platform::QuitJobs* quit_jobs) {
  return quit_jobs ? platform::command_output_until_quit(command, *quit_jobs)
                   : platform::command_output(command);
}

// Global options written as two arguments: the option, then its value.
constexpr std::string_view kGlobalOptionsWithValue[] = {"-c", "-C", "--git-dir", "--work-tree", "--namespace",
                                                        "--config-env", "--super-prefix"};

// What a read-only run tells git on its command line: the repository's file system monitor,
// hooks and signature program stay off whatever its configuration says.
const GitArgv& read_only_args() {
  // These are global options, which git accepts only before the subcommand; git_command adds them
  // ahead of the caller's arguments.
  static const GitArgv args = {"-c", "core.fsmonitor=false",
                               "-c", "core.hooksPath=" + std::string(platform::null_device()),
                               "-c", "log.showSignature=false"};
  return args;
}

// The configuration scopes a repository brings with it.
bool is_repository_scope(std::string_view scope) {
  // Filters from the user's global or system configuration are left on, unless the repository
  // configures a driver of the same name.
  return scope == "local" || scope == "worktree";
}

bool is_network_subcommand(std::string_view subcommand) {
  return std::find(std::begin(kNetworkSubcommands), std::end(kNetworkSubcommands), subcommand) !=
         std::end(kNetworkSubcommands);
}

std::string decoded_trimmed(std::string_view bytes) {
  return std::string(base::trim(base::to_valid_utf8(bytes)));
}

std::string missing_git_text(platform::PathStyle style) {
  if (style == platform::PathStyle::Windows)
    return "Lumo needs Git for Windows for this (checkpoints, Undo, workspaces, Changes and pull requests all "
           "use git). Install Git for Windows (or download it from https://git-scm.com/download/win), then "
           "try again.";
  return "Lumo needs git for this (checkpoints, Undo, workspaces, Changes and pull requests all use git). "
         "Install git with your system's package manager (for example: sudo apt install git), then try again.";
}

// A git command that can't start: the only setup error of a command named "git" is that no git
// was found, so it is of kind GitMissing and the page offers to install git whichever step met it.
Error git_not_found(const platform::ProcCommand& command) {
  return Error("git: " + *command.setup_error(), ErrorKind::GitMissing);
}

}  // namespace

// The result views one of the arguments, so they must outlive it; it is empty when there are only
// options. For {"-c", "core.longpaths=true", "fetch", "origin"} it is "fetch". An option joined to
// its value, such as "--git-dir=x", is a single argument and is passed over by its dash.
std::string_view git_subcommand(const std::vector<std::string>& args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    if (std::find(std::begin(kGlobalOptionsWithValue), std::end(kGlobalOptionsWithValue), arg) !=
        std::end(kGlobalOptionsWithValue)) {
      // Without this step the value, say "core.longpaths=true", would be taken for the subcommand,
      // and a fetch would run without its time limit.
      ++i;
      continue;
    }
    if (arg.starts_with('-')) continue;
    return arg;
  }
  return {};
}

GitRunner::GitRunner(base::Clock& clock, base::Logger& log) : GitRunner(clock, log, Options{}) {}

GitRunner::GitRunner(base::Clock& clock, base::Logger& log, Options options)
    : m_options(std::move(options)), m_clock(&clock), m_log(&log) {
  // From here on the search path is never null, which require_git relies on when it dereferences
  // it.
  if (!m_options.search_path) m_options.search_path = &platform::ChildSearchPath::process();
}

// Asked for anew at each use and not kept, so that a command started after the search path was
// refreshed does not work from an older context.
platform::ProgramContext GitRunner::program_context() const {
  return m_options.context ? m_options.context->program_context()
                           : platform::ProgramContext::native(m_options.pinned_git, *m_clock, *m_log);
}

GitRunner GitRunner::read_only() const {
  GitRunner copy = *this;
  copy.m_read_only = true;
  return copy;
}

GitRunner GitRunner::with_network_limit(std::chrono::nanoseconds limit) const {
  GitRunner copy = *this;
  // The limit can only be tightened: a runner at 60 seconds stays at 60 when given 300, and goes
  // down to 10 when given 10.
  copy.m_options.network_limit = std::min(m_options.network_limit, limit);
  return copy;
}

// No one can answer a question from this child, so git's terminal prompt and the credential
// manager's dialogs are turned off and its input is empty. A missing password then makes the
// command fail instead of wait.
platform::ProcCommand GitRunner::git_command() const {
  platform::ProcCommand command = platform::proc_command("git", program_context());
  command.args({"-c", "core.longpaths=true"})
      .env("GIT_TERMINAL_PROMPT", "0")
      .env("GCM_INTERACTIVE", "never")
      .set_stdin(platform::Stdio::Null);
  if (m_read_only) command.args(read_only_args());
  return command;
}

// Builds the environment that overrides each filter driver the repository's own configuration
// names. The query goes straight to local_output: through run_command a read-only runner would
// call this method again without end.
Result<platform::EnvPairs> GitRunner::repository_filters_off(const std::filesystem::path& folder) const {
  platform::ProcCommand query = platform::proc_command("git", program_context());
  // Reading the configuration runs nothing of the repository's.
  query.args({"config", "--includes", "--show-scope", "--name-only", "-z", "--get-regexp", "^filter\\."})
      .env("GIT_TERMINAL_PROMPT", "0")
      .env("GIT_OPTIONAL_LOCKS", "0")
      .set_stdin(platform::Stdio::Null)
      .set_cwd(folder);
  if (query.setup_error()) return git_not_found(query);
  auto output = local_output(query, m_options.local_quit_jobs);
  if (!output) return output.error().with_context("git");
  // 1: no filter is configured anywhere.
  if (output->status.code == 1) return platform::EnvPairs{};
  if (!output->status.success())
    return Error(fmt::format("git couldn't read the repository's filters ({})", decoded_trimmed(output->err)));
  std::set<std::string> drivers;
  const std::vector<std::string_view> fields = base::split(output->out, '\0');
  // The fields alternate between scope and key, as in "local", "filter.lfs.clean". Asking for a
  // whole pair also drops the empty piece after the final NUL.
  for (std::size_t i = 0; i + 1 < fields.size(); i += 2) {
    if (!is_repository_scope(fields[i])) continue;
    std::string_view key = fields[i + 1];
    if (!key.starts_with("filter.")) continue;
    key.remove_prefix(7);
    // The last dot ends the driver's name, because the name may contain dots:
    // "filter.my.tool.smudge" belongs to the driver "my.tool".
    const std::size_t dot = key.rfind('.');
    if (dot == std::string_view::npos || dot == 0) continue;
    // A driver normally has several keys; the set keeps its name once, so it is overridden once.
    drivers.emplace(key.substr(0, dot));
  }
  if (drivers.empty()) return platform::EnvPairs{};
  // Given as GIT_CONFIG_KEY_<n>/GIT_CONFIG_VALUE_<n> pairs, so any driver name (one with "=" in
  // it too) reaches git whole; numbered after any pairs Lumo's own environment holds.
  std::uint64_t first = 0;
  if (std::optional<std::string> held = platform::env_value("GIT_CONFIG_COUNT"))
    first = base::parse_unsigned_decimal(*held).value_or(0);
  platform::EnvPairs env;
  // Each driver takes four numbers. With two pairs already held and one driver, the new pairs are
  // 2 to 5 and the count becomes 6; starting at 0 would replace the held ones.
  std::uint64_t n = first;
  for (const std::string& driver : drivers) {
    for (const auto& [variable, value] : {std::pair<std::string_view, std::string_view>{"clean", ""},
                                          {"smudge", ""}, {"process", ""}, {"required", "false"}}) {
      env.emplace_back(fmt::format("GIT_CONFIG_KEY_{}", n), fmt::format("filter.{}.{}", driver, variable));
      env.emplace_back(fmt::format("GIT_CONFIG_VALUE_{}", n), std::string(value));
      ++n;
    }
  }
  // The count covers the held pairs as well as the new ones, since git reads the numbers from 0 up
  // to it.
  env.emplace_back("GIT_CONFIG_COUNT", std::to_string(n));
  return env;
}

// An error here means that git could not be started, prepared or finished in time. A git that ran
// and exited with a failure still comes back as output, so callers must look at its status.
Result<platform::CommandOutput> GitRunner::run_command(const platform::ProcCommand& given) const {
  if (given.setup_error()) return git_not_found(given);
  std::optional<platform::ProcCommand> looking;
  if (m_read_only) {
    const std::filesystem::path folder = given.cwd().value_or(std::filesystem::path("."));
    // When the filters can't be read the command is not run at all, rather than run with them on.
    // This makes each read-only run cost a second git process.
    platform::EnvPairs filters_off = TRY(repository_filters_off(folder));
    // The caller's command is const, so the overrides go onto a copy, which has to live until the
    // run is over.
    looking.emplace(given);
    looking->envs(filters_off);
  }
  const platform::ProcCommand& command = looking ? *looking : given;
  std::string_view subcommand = git_subcommand(command.arguments());
  bool limited = is_network_subcommand(subcommand);
  auto output = limited ? platform::command_output_limited(command, m_options.network_limit, *m_clock,
                                                           m_options.quit_jobs)
                        : local_output(command, m_options.local_quit_jobs);
  if (!output) return output.error().with_context("git");
  if (output->timed_out)
    return Error(fmt::format("git {} didn't finish within {}, so Lumo stopped it (it may have been waiting for "
                             "the network or for a sign-in)",
                             subcommand, base::describe_duration(m_options.network_limit)),
                 ErrorKind::TimedOut);
  return output;
}

Result<platform::CommandOutput> GitRunner::run_in(const std::filesystem::path& folder, const GitArgv& args,
                                                  WithIdentity identity) const {
  platform::ProcCommand command = git_command();
  // With optional locks off, a command such as status does not write a refreshed index, and so
  // does not get in the way of another git at work in the folder.
  command.args(args).set_cwd(folder).env("GIT_OPTIONAL_LOCKS", "0");
  if (identity == WithIdentity::Yes && m_options.identity) command.envs(m_options.identity->github_identity());
  return run_command(command);
}

Result<std::string> GitRunner::run_git(const std::filesystem::path& folder, const GitArgv& args) const {
  platform::CommandOutput output = TRY(run_in(folder, args, WithIdentity::Yes));
  if (output.status.success()) return decoded_trimmed(output.out);
  std::string error = decoded_trimmed(output.err);
  // Some failures are explained on standard output only, such as a commit with nothing to commit.
  if (error.empty()) error = decoded_trimmed(output.out);
  return Error(std::move(error));
}

// Nothing is trimmed on success, so leading blanks and final newlines survive, but invalid UTF-8
// is replaced. Paths that go back to git need run_git_bytes.
Result<std::string> GitRunner::run_git_exact(const std::filesystem::path& folder, const GitArgv& args) const {
  platform::CommandOutput output = TRY(run_in(folder, args, WithIdentity::No));
  if (output.status.success()) return base::to_valid_utf8(output.out);
  return Error(decoded_trimmed(output.err));
}

Result<std::string> GitRunner::run_git_bytes(const std::filesystem::path& folder, const GitArgv& args) const {
  platform::CommandOutput output = TRY(run_in(folder, args, WithIdentity::No));
  if (output.status.success()) return std::move(output.out);
  return Error(decoded_trimmed(output.err));
}

Result<std::string> GitRunner::run_git_path(const std::filesystem::path& folder, const GitArgv& args) const {
  std::string out = TRY(run_git_bytes(folder, args));
  // Just the one newline git adds is removed. Trimming would damage a folder whose name ends in a
  // space or a newline of its own.
  if (out.ends_with('\n')) out.pop_back();
  return out;
}

Result<void> GitRunner::require_git() const {
  platform::ProgramContext context = program_context();
  if (platform::find_git_exe(context)) return {};
  // Git may have been installed since the search path was composed.
  platform::refresh_child_path(*m_options.search_path, context, *m_log);
  // The context is asked for again because the first one was made before the refresh.
  if (platform::find_git_exe(program_context())) return {};
  return Error(missing_git_text(context.style()), ErrorKind::GitMissing);
}

void GitRunner::warn_if_git_missing() const {
  if (require_git()) return;
  bool windows = program_context().style() == platform::PathStyle::Windows;
  m_log->line(fmt::format(
      "[lumo] git: {} isn't installed: checkpoints, Undo, workspaces, Changes and PRs need it",
      windows ? "Git for Windows" : "git"));
}

bool GitRunner::git_toplevel(const std::filesystem::path& folder) const {
  std::error_code ec;
  // A folder that is gone answers false without starting git in a working directory that doesn't
  // exist.
  if (!std::filesystem::is_directory(folder, ec)) return false;
  return repo_toplevel(*this, folder).has_value();
}

platform::EnvPairs GitRunner::identity_env() const {
  return m_options.identity ? m_options.identity->github_identity() : platform::EnvPairs{};
}

// None stands for every failure alike: no repository, no git, or a run that failed. Callers can't
// tell these apart.
std::optional<std::filesystem::path> repo_toplevel(const GitRunner& git, const std::filesystem::path& folder) {
  auto top = git.run_git_path(folder, {"rev-parse", "--show-toplevel"});
  if (!top || top->empty()) return std::nullopt;
  return std::filesystem::path(std::move(*top));
}

bool GitRunner::is_git_work_tree(const std::filesystem::path& folder) const {
  // Checked first, so that a plain subfolder of a repository answers false, although git itself
  // would say it is inside a work tree. It also spares a git process for folders without the
  // entry.
  if (!has_git_entry(folder)) return false;
  auto answer = run_git(folder, {"rev-parse", "--is-inside-work-tree"});
  return answer && *answer == "true";
}

bool has_git_entry(const std::filesystem::path& folder) {
  // An empty path joined with ".git" would look in the process's current directory.
  if (folder.empty()) return false;
  std::error_code ec;
  // The entry may be a folder or, as in a linked work tree, a file. A symbolic link counts even
  // when its target is gone, because the link itself is examined.
  return std::filesystem::symlink_status(folder / ".git", ec).type() != std::filesystem::file_type::not_found &&
         !ec;
}

}  // namespace lumo::workspace
