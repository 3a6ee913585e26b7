// Lumo's one way to GitHub: GitHub's command-line client `gh`, run as a hidden child with an
// argument vector (never a shell), prompts and colours off, its output read as UTF-8 (JSON where
// the client offers it). Lists of pull requests, issues and branches, the item behind an address,
// cloning, a branch's pull request, its review remarks, creating and merging one, and whether the
// client is there and signed in. Every operation blocks while the client runs; callers keep them
// off the runtime's worker threads.
#pragma once

#include "base/Clock.h"
#include "base/Log.h"
#include "base/Result.h"
#include "platform/DataFolder.h"
#include "platform/ProgramContext.h"
#include "records/GitHubItems.h"
#include "records/GitHubStatus.h"
#include "workspace/GitRunner.h"

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::workspace {

class GitIdentity;

inline constexpr std::string_view kGhMissing = "GitHub CLI (gh) is not installed";
inline constexpr std::string_view kNotGithubAddress = "not a GitHub URL or owner/repo";

class GithubCli {
 public:
  struct Options {
    // Where `gh` is looked for (its search path); none: the running system as it is now. Must
    // outlive the client.
    const platform::ProgramLookups* context = nullptr;
    // The maker's web site, named in the credit line of pull requests.
    std::string site = "https://lumo.dev";
    // The product's no-reply address, named in the co-author trailer of the commits it makes.
    std::string noreply = "noreply@lumo.dev";
    // How long one run of the client may take before it is ended: a client that waits on the
    // network never holds its caller for ever.
    std::chrono::nanoseconds limit = std::chrono::minutes(5);
    // What times that limit; none: the module's clock.
    base::Clock* limit_clock = nullptr;
    // Where each run is listed while it runs, so that a quit ends one that waits on the network
    // (a clone, a push) instead of waiting for its limit; none: only the limit and Lumo's death
    // end it.
    platform::QuitJobs* quit_jobs = nullptr;
  };

  // All must outlive the module. `identity` may be null: no identity is then recomputed.
  GithubCli(const platform::DataFolder& data, const GitRunner& git, GitIdentity* identity, base::Clock& clock,
            base::Logger& log);
  GithubCli(const platform::DataFolder& data, const GitRunner& git, GitIdentity* identity, base::Clock& clock,
            base::Logger& log, Options options);

  // The client's path on the children's search path; none when it isn't there.
  std::optional<std::filesystem::path> find_gh() const;

  // Runs the client with `args`, in `folder` when given: its whole standard output when it exits
  // with 0, else its standard error, trimmed. Not found: kGhMissing, of kind NotInstalled.
  Result<std::string> gh_command(const std::optional<std::filesystem::path>& folder,
                                 const std::vector<std::string>& args) const;

  // The elements of a paged REST list "repos/<repo>/<path>"; empty on any failure.
  std::vector<nlohmann::ordered_json> gh_api_list(const std::filesystem::path& folder, std::string_view repo,
                                                  std::string_view path) const;

  // The open pull requests ("prs"), issues ("issues") or remote branches ("branches") of the
  // project, filtered by `query`. Errors: kGhMissing, "unknown kind <kind>", the client's text,
  // the JSON reader's description.
  Result<std::vector<records::GhItem>> github_items_query(const std::filesystem::path& folder,
                                                          std::string_view kind, std::string_view query) const;

  // The project's open pull requests followed by its open issues, at most 59 whole seconds old:
  // the answer for a folder is kept for every caller. Never fails: a kind whose listing fails
  // gives nothing (and the empty answer is kept like any other).
  std::vector<records::GhItem> github_items_list(const std::filesystem::path& folder) const;

  // The item a GitHub address or "owner/repo" names; repositories and branches without the
  // client. Errors: kNotGithubAddress, kGhMissing, the client's text, the JSON reader's.
  Result<records::GhItem> resolve_github_url(std::string_view address) const;

  // Clones the repository into "<parent>/<name>" (with the client when it is there, else with
  // git) and gives that folder. Errors: git's missing text, kNotGithubAddress, "<folder> already
  // exists", the client's or git's text. A clone that fails leaves no folder behind (an empty
  // folder it was given stays, empty).
  Result<std::string> clone_github_repo(std::string_view repo, const std::filesystem::path& parent) const;

  // The pull request `selector` (a branch or a number) names in the folder's repository; none
  // when there is none.
  Result<std::optional<records::PrStatus>> pr_view(const std::filesystem::path& folder,
                                                   std::string_view selector) const;

  // Reviews, line remarks and conversation remarks of pull request `number`, oldest first.
  // Error: "no origin remote" when origin is no GitHub repository.
  Result<std::vector<records::PrComment>> pr_review_comments(const std::filesystem::path& folder,
                                                             std::uint64_t number) const;

  // Opens a pull request from `head` into `base` (the body through a file in the temporary
  // folder, removed afterwards) and reads it back. Errors: the body file's, kGhMissing, the
  // client's text, the JSON reader's, "PR created but not found".
  Result<records::PrStatus> create_pull_request(const std::filesystem::path& folder, std::string_view title,
                                                std::string_view body, std::string_view base,
                                                std::string_view head, bool draft) const;

  // Merges with "--squash", "--merge" or "--rebase" ("merge" and "rebase"; anything else
  // squashes), trying again after 2, 3 and 5 s while GitHub says the base branch was modified.
  Result<void> merge_pull_request(const std::filesystem::path& folder, std::uint64_t number,
                                  std::string_view method) const;

  // Whether the client is there and signed in; a signed-in account's login and no-reply address
  // are kept in the settings, and the commit identity is worked out again.
  records::GhStatus read_github_status() const;
  // Works the commit identity out again after a setting that feeds it changed.
  void identity_setting_changed() const;

  const Options& options() const { return m_options; }

  // "Created with [Lumo](<site>)".
  std::string credit_line() const;
  // The body with the credit line after a blank line, once.
  std::string pr_body_with_credit(std::string_view body) const;

 private:
  // The options' lookups as they are now, or the running system's.
  platform::ProgramContext program_context() const;
  // Clones the GitHub repository "owner/name" into `target` with the client or git.
  Result<void> clone_into(const std::string& repo, const std::filesystem::path& target) const;

  const platform::DataFolder* m_data;
  const GitRunner* m_git;
  GitIdentity* m_identity;
  base::Clock* m_clock;
  base::Logger* m_log;
  Options m_options;
  struct ItemsCache;
  std::shared_ptr<ItemsCache> m_items;
};

// The first message of a chat started from a GitHub item.
std::string github_prompt_for(const records::GhItem& item);

// The request that asks the agent to address review remarks of pull request `number`.
std::string review_comments_prompt(std::uint64_t number, const std::vector<records::PrComment>& comments);

// The names of `git branch -r` lines (remote dropped, "<remote>/HEAD" left out) that contain the
// query in any letter case, at most 40.
std::vector<std::string> remote_branch_names(std::string_view lines, std::string_view query);

}  // namespace lumo::workspace
