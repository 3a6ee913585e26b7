/*
 * Turns requests about pull requests, issues, branches and clones into runs of `gh`, or of git
 * where that is enough, and turns the replies into records. Runs of the client go through
 * gh_command, which finds the program, starts it, waits and maps the outcome to text or an error;
 * the callers then parse that text as JSON where they asked for it. Branch lists and the fallback
 * clone go through the GitRunner instead. The state kept between calls is the listing cache,
 * shared by copies of the object and guarded by its own mutex. The free functions at the end only
 * build prompt text and start no process.
 */
#include "workspace/GithubCli.h"

#include "base/JsonTree.h"
#include "base/Text.h"
#include "base/Uuid.h"
#include "platform/AgentPrograms.h"
#include "platform/FileAccess.h"
#include "platform/FileTree.h"
#include "platform/GithubRef.h"
#include "platform/ProgramResolution.h"
#include "platform/Settings.h"
#include "workspace/GitIdentity.h"
#include "workspace/GithubSlug.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <map>
#include <mutex>
#include <system_error>

namespace lumo::workspace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

// Passed to the client per kind, so github_items_list, which joins pull requests and issues, holds
// at most 60 items.
constexpr std::size_t kListLimit = 30;
constexpr std::size_t kBranchLimit = 40;
constexpr std::size_t kPromptBodyLimit = 3000;
// Ends with a slash, so "owner/name" is appended directly for both web addresses and the clone
// address.
constexpr std::string_view kGithubWeb = "https://github.com/";

// Whether "owner/name" is a repository GitHub could hold: owners of letters, digits and hyphens,
// names of those and "." and "_", neither starting with "-" (it would read as an option of the
// client) and no name "." or ".." (the clone's folder would be the parent or above).
bool is_clonable_repo(std::string_view repo) {
  // The split is at the first slash. In "a/b/c" the name becomes "b/c", and all_of then refuses it
  // because "/" is not among the allowed characters.
  auto slash = repo.find('/');
  if (slash == std::string_view::npos) return false;
  std::string_view owner = repo.substr(0, slash);
  std::string_view name = repo.substr(slash + 1);
  auto all_of = [](std::string_view text, std::string_view extra) {
    // Spelled-out ranges keep the test independent of the locale: a byte of a non-ASCII letter is
    // refused everywhere.
    return std::all_of(text.begin(), text.end(), [extra](char c) {
      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
             extra.find(c) != std::string_view::npos;
    });
  };
  // The two empty checks must stay in front, because reading element 0 of an empty string_view is
  // undefined. "." and ".." need their own tests since all_of accepts dots in names.
  return !owner.empty() && !name.empty() && owner[0] != '-' && name[0] != '-' && name != "." && name != ".." &&
         all_of(owner, "-") && all_of(name, "-._");
}

// Removes what a failed clone left in `target`: the folder itself when the clone made it, else
// only what came into it (it was empty before).
void remove_failed_clone(const fs::path& target, bool folder_was_there) {
  if (!folder_was_there) {
    // Best effort: git may have died before it made the folder.
    (void)platform::remove_tree(target);
    return;
  }
  // The folder existed before the clone, so it stays and its entries are removed one by one. When
  // it can't be listed nothing is removed, and the caller still reports the clone's own error.
  auto names = platform::list_folder(target);
  if (!names) return;
  for (const std::string& name : *names)
    // Best effort: what stays is named by the next try's refusal.
    (void)platform::remove_tree(target / name);
}

// Turns the JSON library's exception into an Error, so callers can use TRY and no exception leaves
// this module for a bad reply. Empty output, or text after the JSON value, counts as a failure
// too.
Result<Json> parse_output(std::string_view output) {
  try {
    return Json::parse(output);
  } catch (const nlohmann::json::exception& e) {
    return Error(e.what());
  }
}

}  // namespace

GithubCli::GithubCli(const platform::DataFolder& data, const GitRunner& git, GitIdentity* identity,
                     base::Clock& clock, base::Logger& log)
    : GithubCli(data, git, identity, clock, log, Options{}) {}

// The listings of github_items_list by folder, with the moment each was made.
struct GithubCli::ItemsCache {
  // Guards `entries` only, and is held for a lookup or a store, never while the client runs.
  std::mutex mutex;
  // Keyed by the folder's path text as the caller gave it, so two spellings of one folder have
  // separate entries. A new listing replaces the old one.
  std::map<std::string, std::pair<base::MonoTime, std::vector<records::GhItem>>> entries;
};

// The cache is made here, once per constructed object. Copies take the same shared pointer, so a
// listing made through one copy answers the others.
GithubCli::GithubCli(const platform::DataFolder& data, const GitRunner& git, GitIdentity* identity,
                     base::Clock& clock, base::Logger& log, Options options)
    : m_data(&data), m_git(&git), m_identity(identity), m_clock(&clock), m_log(&log), m_options(std::move(options)),
      m_items(std::make_shared<ItemsCache>()) {}

// Built anew on every call rather than stored, so a client installed or a search path changed
// while Lumo runs can be noticed by the next call.
platform::ProgramContext GithubCli::program_context() const {
  return m_options.context ? m_options.context->program_context()
                           : platform::ProgramContext::native(nullptr, *m_clock, *m_log);
}

// Answers from the cache when the folder's entry is fresh, else asks for both kinds and stores the
// joined list. The lock is taken twice, around the lookup and around the store.
std::vector<records::GhItem> GithubCli::github_items_list(const fs::path& folder) const {
  const std::string key = folder.string();
  {
    std::lock_guard lock(m_items->mutex);
    auto found = m_items->entries.find(key);
    // The cast drops fractions: an entry 59.9 s old counts as 59 and is still used, one of 60.0 s
    // is listed again. The monotonic clock keeps changes of the system time out of this.
    if (found != m_items->entries.end() &&
        std::chrono::duration_cast<std::chrono::seconds>(m_clock->mono_now() - found->second.first).count() <= 59)
      return found->second.second;
  }
  // The listing runs without the lock: two callers at once may both list, and the later answer stays.
  std::vector<records::GhItem> items = github_items_query(folder, "prs", "").value_or(std::vector<records::GhItem>{});
  auto issues = github_items_query(folder, "issues", "").value_or(std::vector<records::GhItem>{});
  // Pull requests stay in front and issues follow; the strings are moved, since `issues` is not
  // used again.
  items.insert(items.end(), std::make_move_iterator(issues.begin()), std::make_move_iterator(issues.end()));
  std::lock_guard lock(m_items->mutex);
  // The age counts from the end of the listing, not its start, so a slow client doesn't shorten
  // the entry's life. The cache gets a copy, and the caller keeps `items`.
  m_items->entries.insert_or_assign(key, std::make_pair(m_clock->mono_now(), items));
  return items;
}

std::optional<fs::path> GithubCli::find_gh() const {
  return platform::find_on_path_dirs({"gh"}, program_context());
}

Result<std::string> GithubCli::gh_command(const std::optional<fs::path>& folder,
                                          const std::vector<std::string>& args) const {
  // Looked up before each run, so the missing client is reported with its own kind, which callers
  // can tell from a run that failed.
  std::optional<fs::path> program = find_gh();
  if (!program) return Error(std::string(kGhMissing), base::ErrorKind::NotInstalled);
  // The full path that was found is handed on, so the program that runs is the one the lookup
  // chose.
  platform::ProcCommand command = platform::proc_command(program->string(), program_context());
  // Each element of `args` stays one argument, so titles or queries with spaces and quotes need no
  // escaping. With null standard input a client that tries to read an answer gets end of file
  // instead of waiting for a user.
  command.args(args)
      .env("GH_PROMPT_DISABLED", "1")
      .env("NO_COLOR", "1")
      .set_stdin(platform::Stdio::Null)
      .set_stdout(platform::Stdio::Pipe)
      .set_stderr(platform::Stdio::Pipe);
  // Commands that work on a project need its folder, because the client derives the repository
  // from there. Callers without a folder name the repository in the arguments or need none.
  if (folder) command.set_cwd(*folder);
  // Blocks until the client ends or the limit passes. The limit may be timed by a clock of its
  // own, apart from the one used for cache ages and merge waits.
  auto output = platform::command_output_limited(command, m_options.limit,
                                                 m_options.limit_clock ? *m_options.limit_clock : *m_clock,
                                                 m_options.quit_jobs);
  if (!output) return output.error();
  // Tested before the exit status, so a run ended at its limit gets this sentence and not a
  // description of how the process died.
  if (output->timed_out) return Error("GitHub CLI (gh) took too long and was stopped");
  // Success returns the output untrimmed; callers that want one clean value trim it themselves.
  if (output->status.success()) return base::to_valid_utf8(output->out);
  // The client's own words: its error output, else what it printed as output; a client that said
  // nothing (ended by a signal, or quiet) still gives a sentence, never an empty error.
  for (const std::string* said : {&output->err, &output->out})
    if (std::string text(base::trim(base::to_valid_utf8(*said))); !text.empty())
      return Error(std::move(text));
  return Error(fmt::format("GitHub CLI (gh) failed without saying why ({})", output->status.describe()));
}

// A failed run, unreadable JSON and a reply that is no array all give an empty list, so the caller
// can't tell a failure from a list with no elements.
std::vector<Json> GithubCli::gh_api_list(const fs::path& folder, std::string_view repo, std::string_view path) const {
  // Asks for 100 elements a page and lets the client follow the further pages; the combined output
  // has to parse as one array.
  auto output = gh_command(folder, {"api", fmt::format("repos/{}/{}?per_page=100", repo, path), "--paginate"});
  if (!output) return {};
  auto parsed = parse_output(*output);
  if (!parsed || !parsed->is_array()) return {};
  return std::vector<Json>(parsed->begin(), parsed->end());
}

// Keeps the order of the input, so with lines sorted by newest commit the limit drops the oldest
// matches. "origin/feature/x" gives "feature/x": only the part up to the first slash is the
// remote.
std::vector<std::string> remote_branch_names(std::string_view lines, std::string_view query) {
  const std::string wanted = base::to_lower(base::trim(query));
  std::vector<std::string> names;
  for (std::string_view line : base::split_lines(lines)) {
    line = base::trim(line);
    if (line.empty() || line.ends_with("/HEAD")) continue;
    std::size_t slash = line.find('/');
    // A line without a slash, such as a bare "origin", holds no branch name after a remote.
    if (slash == std::string_view::npos) continue;
    std::string name(line.substr(slash + 1));
    // Matched after the remote is dropped, so the query "origin" doesn't select every branch of
    // that remote. An empty query keeps all names.
    if (!wanted.empty() && base::to_lower(name).find(wanted) == std::string::npos) continue;
    names.push_back(std::move(name));
    // Counted after filtering and after the push, so the limit applies to matches, not to lines
    // read.
    if (names.size() == kBranchLimit) break;
  }
  return names;
}

Result<std::vector<records::GhItem>> GithubCli::github_items_query(const fs::path& folder, std::string_view kind,
                                                                   std::string_view query) const {
  const std::string_view wanted = base::trim(query);
  // Handled before anything that needs the client, so branches are listed even where `gh` is
  // missing. They are the remote branches the local repository knows, without asking the network.
  if (kind == "branches") {
    auto output = m_git->run_git(folder, {"branch", "-r", "--format=%(refname:short)", "--sort=-committerdate"});
    std::vector<records::GhItem> items;
    // A git failure gives an empty list here, while a client failure for the other kinds is
    // returned as an error.
    if (!output) return items;
    for (std::string& name : remote_branch_names(*output, wanted))
      items.push_back(records::GhItem{.kind = "branch", .title = name, .branch = name});
    return items;
  }
  // Refused before the client starts; past this line `prs` alone tells the two remaining kinds
  // apart.
  if (kind != "prs" && kind != "issues") return Error(fmt::format("unknown kind {}", kind));
  const bool prs = kind == "prs";
  std::vector<std::string> args = {prs ? "pr" : "issue",
                                   "list",
                                   "--limit",
                                   std::to_string(kListLimit),
                                   "--json",
                                   prs ? "number,title,body,url,headRefName" : "number,title,body,url"};
  // Without a query the option is left out altogether, which gives the client's default list.
  if (!wanted.empty()) {
    args.push_back("--search");
    args.push_back(std::string(wanted));
  }
  auto output = TRY(gh_command(folder, args));
  Json list = TRY(parse_output(output));
  // Valid JSON of another shape is an error, not an empty list: an object gives "invalid type:
  // object, expected a sequence".
  if (!list.is_array()) return Error(fmt::format("invalid type: {}, expected a sequence", list.type_name()));
  std::vector<records::GhItem> items;
  for (const Json& entry : list) {
    records::GhItem item{.kind = prs ? "pr" : "issue",
                         .number = base::unsigned_member(entry, "number"),
                         .title = base::string_or_empty(entry, "title"),
                         .body = base::string_or_empty(entry, "body"),
                         .url = base::string_or_empty(entry, "url")};
    // Only the pull request listing asks for headRefName, so issues leave the branch unset.
    if (prs) item.branch = base::non_empty_string_or_none(entry, "headRefName");
    items.push_back(std::move(item));
  }
  return items;
}

Result<records::GhItem> GithubCli::resolve_github_url(std::string_view address) const {
  auto ref = platform::parse_github_remote(base::trim(address));
  // Text that can't be read as an address ends here, before a client is looked for.
  if (!ref) return Error(std::string(kNotGithubAddress), base::ErrorKind::InvalidInput);
  const std::string web = std::string(kGithubWeb) + ref->repo;
  if (auto* pr = std::get_if<platform::GithubPullRequest>(&ref->item)) {
    // No folder is involved, so the repository is named with --repo. The number in the resulting
    // item is the one from the address, not from the reply.
    auto output = TRY(gh_command(std::nullopt, {"pr", "view", std::to_string(pr->number), "--repo", ref->repo,
                                                "--json", "number,title,body,url,headRefName"}));
    Json view = TRY(parse_output(output));
    return records::GhItem{.kind = "pr",
                           .number = pr->number,
                           .title = base::string_or_empty(view, "title"),
                           .body = base::string_or_empty(view, "body"),
                           .url = base::string_or_empty(view, "url"),
                           .branch = base::non_empty_string_or_none(view, "headRefName"),
                           .repo = ref->repo};
  }
  if (auto* issue = std::get_if<platform::GithubIssue>(&ref->item)) {
    auto output = TRY(gh_command(std::nullopt, {"issue", "view", std::to_string(issue->number), "--repo",
                                                ref->repo, "--json", "number,title,body,url"}));
    Json view = TRY(parse_output(output));
    return records::GhItem{.kind = "issue",
                           .number = issue->number,
                           .title = base::string_or_empty(view, "title"),
                           .body = base::string_or_empty(view, "body"),
                           .url = base::string_or_empty(view, "url"),
                           .repo = ref->repo};
  }
  // Built from the address alone: nothing checks that the branch exists. The path serves as title
  // and as branch.
  if (auto* tree = std::get_if<platform::GithubTree>(&ref->item))
    return records::GhItem{
        .kind = "branch", .title = tree->path, .url = web + "/tree/" + tree->path, .branch = tree->path, .repo = ref->repo};
  // Reached when the address names no pull request, issue or branch, so the item is the repository
  // itself.
  return records::GhItem{.kind = "repo", .title = ref->repo, .url = web, .repo = ref->repo};
}

Result<std::string> GithubCli::clone_github_repo(std::string_view repo, const fs::path& parent) const {
  // Asked first even when `gh` will do the cloning, because the client runs git for it.
  TRY(m_git->require_git());
  auto ref = platform::parse_github_remote(base::trim(repo));
  // The second test is needed because the text becomes both a command argument and a folder name
  // under `parent`.
  if (!ref || !is_clonable_repo(ref->repo)) return Error(std::string(kNotGithubAddress), base::ErrorKind::InvalidInput);
  // The check above left exactly one slash, so this is the part after it: "acme/tool" gives
  // "tool".
  const std::string name = ref->repo.substr(ref->repo.rfind('/') + 1);
  // Absolute, so the folder can never be read as one of the client's options.
  std::error_code ec;
  fs::path target = fs::absolute(parent / name, ec);
  if (ec) return Error::from_error_code(fmt::format("{}: {}", (parent / name).string(), ec.message()), ec);
  // An empty folder of that name may take the clone; anything else there is never cloned over.
  auto status = fs::symlink_status(target, ec);
  // Remembered before the clone starts, since afterwards it can't be told who made the folder, and
  // the cleanup depends on it. The status doesn't follow links, so a symbolic link counts as
  // existing but not as a folder and is refused below, even when it points to an empty folder.
  const bool folder_was_there = fs::exists(status);
  // A folder whose contents can't be read counts as occupied, because is_empty then reports
  // through `ec`.
  if (folder_was_there && !(fs::is_directory(status) && fs::is_empty(target, ec) && !ec))
    return Error(fmt::format("{} already exists", target.string()), base::ErrorKind::AlreadyExists);
  Result<void> cloned = clone_into(ref->repo, target);
  if (!cloned) {
    // A clone ended at its time limit or by a quit dies before git can tidy up: the half-made
    // repository it leaves would make the next try fail with "already exists".
    remove_failed_clone(target, folder_was_there);
    return cloned.error();
  }
  return target.string();
}

// The presence of the client alone decides the way. When it is there and its clone fails, that
// error is returned and git is not tried.
Result<void> GithubCli::clone_into(const std::string& repo, const fs::path& target) const {
  if (find_gh()) {
    TRY(gh_command(std::nullopt, {"repo", "clone", repo, target.string()}));
    return {};
  }
  platform::ProcCommand command = m_git->git_command();
  command.args({"clone", "--end-of-options", std::string(kGithubWeb) + repo + ".git", target.string()})
      .set_stdout(platform::Stdio::Pipe)
      .set_stderr(platform::Stdio::Pipe);
  // run_command applies the network limit but leaves git's exit code to its caller, so a finished
  // run still needs the status check that follows.
  auto output = TRY(m_git->run_command(command));
  if (!output.status.success()) return Error(std::string(base::trim(base::to_valid_utf8(output.err))));
  return {};
}

// Has three outcomes: an error, an empty optional when there is no such pull request, and the
// status. create_pull_request relies on the difference.
Result<std::optional<records::PrStatus>> GithubCli::pr_view(const fs::path& folder, std::string_view selector) const {
  auto output = gh_command(folder, {"pr", "view", std::string(selector), "--json",
                                    "number,title,url,state,isDraft,baseRefName,headRefName,headRefOid,"
                                    "reviewDecision,mergeable,statusCheckRollup"});
  if (!output) {
    // The client reports "no such pull request" as a failed run, so its wording is what separates
    // that case from real failures. The match is case-sensitive, and other texts are passed on as
    // errors.
    const std::string& text = output.error().message();
    if (text.find("no pull requests found") != std::string::npos || text.find("Could not resolve") != std::string::npos)
      return std::optional<records::PrStatus>();
    return output.error();
  }
  Json view = TRY(parse_output(*output));
  // A reply without a number describes no pull request, so it counts as none and is not converted.
  if (!base::unsigned_member(view, "number")) return std::optional<records::PrStatus>();
  return std::optional<records::PrStatus>(records::pr_status_from_gh(view));
}

Result<std::vector<records::PrComment>> GithubCli::pr_review_comments(const fs::path& folder,
                                                                      std::uint64_t number) const {
  // The slug is needed because the REST paths name the repository explicitly.
  auto repo = github_repo_slug(*m_git, folder);
  if (!repo) return Error("no origin remote");
  const std::string n = std::to_string(number);
  auto as_array = [](std::vector<Json> items) { return Json(std::move(items)); };
  // Three lists are read since GitHub keeps them apart: reviews, remarks on lines, and the
  // conversation, which lies under "issues/" because a pull request is also an issue there. A list
  // that fails arrives as an empty array, so the others still come through.
  return records::pr_comments_from_github(as_array(gh_api_list(folder, *repo, "pulls/" + n + "/reviews")),
                                          as_array(gh_api_list(folder, *repo, "pulls/" + n + "/comments")),
                                          as_array(gh_api_list(folder, *repo, "issues/" + n + "/comments")));
}

Result<records::PrStatus> GithubCli::create_pull_request(const fs::path& folder, std::string_view title,
                                                         std::string_view body, std::string_view base,
                                                         std::string_view head, bool draft) const {
  std::error_code ec;
  // The random name keeps two pull requests opened at once from sharing a file. A file also spares
  // a long body the length limit of a command line.
  const fs::path body_file = fs::temp_directory_path(ec) / fmt::format("lumo-pr-{}.md", base::new_uuid_v4());
  if (ec) return Error::from_error_code(ec.message(), ec);
  TRY(platform::write_new_file(body_file, body));
  std::vector<std::string> args = {"pr",   "create",        "--title",          std::string(title),
                                   "--body-file", body_file.string(), "--base", std::string(base),
                                   "--head", std::string(head)};
  if (draft) args.push_back("--draft");
  auto created = gh_command(folder, args);
  // Runs before the result is looked at, so the file goes after success and failure alike. It
  // can't go earlier, because the client reads it while it runs.
  platform::remove_file_quietly(body_file);
  if (!created) return created.error();
  // The output of the create command isn't parsed; the full status is read back by head branch. An
  // error from here on doesn't mean that nothing was created.
  auto view = TRY(pr_view(folder, head));
  if (!view) return Error("PR created but not found");
  return *view;
}

Result<void> GithubCli::merge_pull_request(const fs::path& folder, std::uint64_t number,
                                           std::string_view method) const {
  const std::string flag = method == "rebase" ? "--rebase" : method == "merge" ? "--merge" : "--squash";
  // Three waits allow four tries in all, with at most 10 s of sleeping between them on the calling
  // thread.
  static constexpr int kWaits[] = {2, 3, 5};
  for (std::size_t attempt = 0;; ++attempt) {
    auto merged = gh_command(folder, {"pr", "merge", std::to_string(number), flag});
    if (merged) return {};
    const std::string& text = merged.error().message();
    // The count must be tested first: with `attempt` at 3 this returns, which keeps
    // kWaits[attempt] below within the array. Any other refusal, such as a conflict, returns at
    // once without a wait.
    if (attempt == std::size(kWaits) || base::ascii_lower(text).find("base branch was modified") == std::string::npos)
      return merged.error();
    m_log->line(fmt::format("[lumo] merge refused for now ({}) — trying again in {} s", text, kWaits[attempt]));
    m_clock->sleep_for(std::chrono::seconds(kWaits[attempt]));
  }
}

// Each step builds on the one before, but a failure only leaves its fields at their defaults: a
// client that is installed but signed out still gives a status.
records::GhStatus GithubCli::read_github_status() const {
  records::GhStatus status;
  status.installed = find_gh().has_value();
  if (status.installed) {
    if (auto version = gh_command(std::nullopt, {"--version"}))
      status.version = records::gh_version_line(*version);
    // The filter makes the client print the account's id and login on one line, separated by a
    // tab, which parse_gh_user_line takes apart.
    if (auto user = gh_command(std::nullopt, {"api", "user", "--jq", "[.id, .login] | @tsv"})) {
      if (auto parsed = records::parse_gh_user_line(base::trim(*user))) {
        std::string noreply = records::github_noreply_address(*parsed);
        // Kept for the commit identity; a failed write leaves the old values, and says so.
        for (auto [key, value] : {std::pair<std::string_view, std::string>{"github_noreply", noreply},
                                  std::pair<std::string_view, std::string>{"github_login", parsed->login}})
          if (auto written = m_data->write_config_value(key, value); !written)
            m_log->line(fmt::format("[lumo] github status: {}", written.error().message()));
        // Set whether or not the writes above worked: it reports the sign-in, not what was saved.
        status.authed = true;
        status.user = parsed->login;
        status.noreply = std::move(noreply);
      }
    }
  }
  // Comes after the writes, so the identity is worked out with the account values just stored. The
  // result isn't needed here.
  if (m_identity) m_identity->git_identity_env();
  const platform::Settings settings = platform::read_settings(*m_data);
  status.private_email = settings.github_private_email;
  status.lumo_credit = settings.github_lumo_credit;
  return status;
}

void GithubCli::identity_setting_changed() const {
  if (m_identity) m_identity->git_identity_env();
}

std::string GithubCli::credit_line() const { return fmt::format("Created with [Lumo]({})", m_options.site); }

std::string GithubCli::pr_body_with_credit(std::string_view body) const {
  const std::string credit = credit_line();
  std::string_view kept = base::trim_end(body);
  // Looks at every line, not only the last, so a credit that the user moved or wrote text after
  // isn't added twice. The comparison is with the current line, site included.
  for (std::string_view line : base::split_lines(kept))
    if (base::trim(line) == credit) return std::string(kept);
  // An empty body, or one of white space only, becomes the credit alone, without blank lines in
  // front.
  if (kept.empty()) return credit;
  return fmt::format("{}\n\n{}", kept, credit);
}

std::string github_prompt_for(const records::GhItem& item) {
  std::string text;
  // Issues and pull requests need a number for their own wording: issue 12 gives "Fix issue #12:
  // <title>". Without one they fall to the general form, as repositories do.
  if (item.kind == "branch")
    text = "Continue work on branch " + item.title;
  else if (item.kind == "issue" && item.number)
    text = fmt::format("Fix issue #{}: {}", *item.number, item.title);
  else if (item.kind == "pr" && item.number)
    text = fmt::format("Work on pull request #{}: {}", *item.number, item.title);
  else
    text = "Work on " + item.title;
  if (!item.url.empty()) text += "\n" + item.url;
  std::string_view body = base::trim(item.body);
  // Only the body is shortened, so the first line and the address always arrive whole.
  if (!body.empty()) text += "\n\n" + base::truncate_ellipsis(body, kPromptBodyLimit);
  return text;
}

std::string review_comments_prompt(std::uint64_t number, const std::vector<records::PrComment>& comments) {
  std::string text = fmt::format("Address these review comments on PR #{}, then summarise what you changed:\n", number);
  for (const records::PrComment& comment : comments) {
    std::string where;
    // A line number is used only together with a path: "src/a.cpp:12 " or "src/a.cpp ". The space
    // at the end belongs to the part, so a missing part leaves no gap in the line.
    if (comment.path) where = comment.line ? fmt::format("{}:{} ", *comment.path, *comment.line) : *comment.path + " ";
    std::string state;
    if (!comment.state.empty()) {
      // Makes a review state readable: "CHANGES_REQUESTED" becomes "[changes requested] ".
      state = base::ascii_lower(comment.state);
      std::replace(state.begin(), state.end(), '_', ' ');
      state = "[" + state + "] ";
    }
    std::string body = comment.body;
    // Keeps each remark on its own list line, for example "- src/a.cpp:12 [commented] (reviewer):
    // Rename this".
    std::replace(body.begin(), body.end(), '\n', ' ');
    text += fmt::format("- {}{}({}): {}\n", where, state, comment.author, body);
  }
  return text;
}

}  // namespace lumo::workspace
