/*
 * Carries out the pull request commands by combining git runs in the workspace's directory with
 * calls to the GitHub client. Work on a workspace starts by looking up its record, which supplies
 * the directory, branch and base branch. Creating commits, checks, pushes and then opens, so an
 * early return can leave earlier steps done. Merging and status reading share record_merge to note
 * a finished merge. Drafting gathers a bounded amount of git output into a prompt, runs one agent
 * turn and makes usable text of whatever comes back.
 */
#include "workspace/PullRequestWork.h"

#include "base/Text.h"
#include "platform/DataFolder.h"
#include "platform/FileAccess.h"
#include "platform/FileReading.h"
#include "platform/Settings.h"
#include "workspace/BranchNames.h"
#include "workspace/GitArgs.h"
#include "workspace/GitRunner.h"
#include "workspace/GithubCli.h"
#include "workspace/MergedWork.h"
#include "workspace/PrDraftAgent.h"
#include "workspace/Services.h"
#include "workspace/WorkspaceRecords.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <filesystem>

namespace lumo::workspace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

// Bounds on what the draft prompt takes from uncommitted work. Twenty new files at 2000 each could
// add 40000, so the final cut to 12000 decides: tracked changes stand first in the diff, and later
// new files may drop out.
constexpr std::size_t kNewFilesRead = 20;
constexpr std::size_t kNewFileChars = 2000;
constexpr std::size_t kDiffChars = 12000;
constexpr std::string_view kFence = "```";

// The commit e-mail the user's identity asks for.
std::optional<std::string> wanted_email(const Services& services) {
  // The first entry of that name wins. With no such entry, both callers leave the email check out.
  for (auto& [name, value] : services.git.identity_env())
    if (name == "GIT_COMMITTER_EMAIL") return value;
  return std::nullopt;
}

// Whether git in the folder names any remote (the folder's top level first, when asked).
bool has_any_remote(const GitRunner& git, const fs::path& folder, bool from_top) {
  // Answers false both when the top level can't be found and when git remote itself fails, so
  // callers can't tell a failure from a repository without remotes.
  fs::path where = folder;
  if (from_top) {
    auto top = repo_toplevel(git, folder);
    if (!top) return false;
    where = *top;
  }
  auto remotes = git.run_git(where, {"remote"});
  return remotes && !base::is_blank(*remotes);
}

// A merged pull request is recorded once at once; the archive of the workspace, when the project
// asks for one, goes to `later`.
void record_merge(const Services& services, std::string_view folder, std::string_view id,
                  const records::PrStatus& pr, const LaterWork& later) {
  if (!post_merged_notice(services.git, services.data, folder, id, pr)) return;
  // The two views are copied into strings because the work may run after the caller's text is
  // gone. `services` is held by reference, so it must outlive whatever runs this.
  later([&services, folder = std::string(folder), id = std::string(id)] {
    auto_archive_after_merge(
        {services.data, services.git, services.archiver, services.chat_activity, &services.analytics}, folder,
        id);
  });
}

bool credit_on(const Services& services) {
  return platform::read_settings(services.data).github_lumo_credit;
}

// A failed command reads as empty text, which leaves a gap in the draft prompt instead of stopping
// the draft.
std::string git_text(const GitRunner& git, const fs::path& folder, const GitArgv& args) {
  return git.run_git(folder, args).value_or("");
}

}  // namespace

// The checks before commit_all_changes leave the branch as it was; a return after it leaves the
// new commit in place, and a retry starts from there. The ahead count has to come after the
// commit: a workspace whose work is all uncommitted would otherwise count 0 and be turned away.
Result<records::PrStatus> pr_create_work(const Services& services, const PrCreate& request) {
  GithubCli* github = &services.github;
  records::Workspace ws =
      TRY(find_workspace(services.git, services.data, request.folder, request.id));
  if (ws.implicit) return Error("create a workspace first — the root folder has no Lumo branch");
  const fs::path directory = ws.directory;
  if (!has_any_remote(services.git, directory, false))
    return Error("this repository has no origin remote");
  // Nothing is committed or pushed for a pull request the missing client couldn't open.
  if (!github->find_gh()) return Error(std::string(kGhMissing), base::ErrorKind::NotInstalled);

  // Both choices are strings inside `request`, so the reference binds to one of them and no copy
  // is made.
  const std::string& message = base::is_blank(request.commit_message) ? request.title : request.commit_message;
  const bool credit = credit_on(services);
  const std::string trailer = fmt::format("Co-Authored-By: Lumo <{}>", github->options().noreply);
  TRY(commit_all_changes(services.git, directory, message,
                                    credit ? std::optional<std::string_view>(trailer) : std::nullopt));
  const std::string body = credit ? github->pr_body_with_credit(request.body) : request.body;

  if (auto want = wanted_email(services)) {
    auto offending = recent_commits(services.git, ws, *want);
    if (!offending.empty())
      return Error(fmt::format("{} unpushed commit(s) use another email than {}; rewrite them first",
                               offending.size(), *want));
  }

  // A base whose name starts with "pr-" is replaced by the default branch of the repository around
  // the request's folder; a base such as "release" is used as it stands.
  std::string base = ws.base_branch;
  if (base.starts_with("pr-")) {
    fs::path top =
        repo_toplevel(services.git, request.folder).value_or(fs::path(request.folder));
    base = default_branch(services.git, top);
  }
  // Only a known count of zero stops here. When the count can't be had, the work goes on and the
  // push or GitHub decides.
  if (auto ahead = branch_ahead_count(services.git, directory, base);
      ahead && *ahead == 0)
    return Error(fmt::format("Nothing to put in a pull request yet — this workspace has no changes from {}.", base));

  // An ordinary push is tried first. Its error text is matched against the wording git uses when
  // the remote turns a push down; other failures, such as a lost connection, are returned as they
  // are.
  if (auto pushed = push_workspace_branch(services.git, directory, ws.branch); !pushed) {
    const std::string& text = pushed.error().message();
    const bool refused = text.find("non-fast-forward") != std::string::npos ||
                         text.find("rejected") != std::string::npos || text.find("fetch first") != std::string::npos;
    // Only a branch whose earlier pull request was merged and closed is pushed over, and only
    // over the head that merge recorded.
    if (!refused || !ws.merged || ws.merged->open || ws.merged->head.empty()) return pushed.error();
    // The lease lets git overwrite the remote branch only while it still points at the recorded
    // head: if someone has pushed there since, this push fails and their commits stay.
    // --end-of-options keeps a branch name with a leading dash from being read as an option.
    TRY(services.git.run_git(
        directory,
        {"push", "-u", "origin", fmt::format("--force-with-lease={}:{}", ws.branch, ws.merged->head),
         "--end-of-options", ws.branch}));
  }
  return github->create_pull_request(directory, base::trim(request.title), body, base, ws.branch, request.draft);
}

// The merge alone decides the answer. If the view read afterwards fails or finds nothing, success
// is still returned and the merge isn't recorded here; a later pr_status_work can do that.
Result<void> pr_merge_work(const Services& services, std::string_view folder, std::string_view id,
                           std::uint64_t number, std::string_view method) {
  GithubCli* github = &services.github;
  records::Workspace ws = TRY(find_workspace(services.git, services.data, folder, id));
  TRY(github->merge_pull_request(ws.directory, number, method));
  // The archive, if one is due, runs at once on this thread, so the call returns only after it.
  if (auto view = github->pr_view(ws.directory, ws.branch); view && *view)
    record_merge(services, folder, id, **view, [](const std::function<void()>& archive) { archive(); });
  return {};
}

Result<std::optional<records::PrStatus>> pr_status_work(const Services& services, std::string_view folder,
                                                        std::string_view id, const LaterWork& later) {
  GithubCli* github = &services.github;
  records::Workspace ws = TRY(find_workspace(services.git, services.data, folder, id));
  // No remote is an ordinary state of a local repository, so it gives an empty result and not an
  // error.
  if (!has_any_remote(services.git, ws.directory, true)) return std::optional<records::PrStatus>();
  auto view = TRY(github->pr_view(ws.directory, ws.branch));
  if (!view) return view;
  record_merge(services, folder, id, *view, later);
  // The record is loaded again because record_merge may have just changed it; `ws` still holds the
  // state from before.
  records::Workspace now =
      load_workspace(services.git, services.data, folder, id).value_or(ws);
  // True only for a merge already recorded and closed. With pull request 12 merged, a closed
  // record of 12 gives true; a record of 11, or one of 12 still open, gives false.
  view->history = view->state == "MERGED" && now.merged && now.merged->pr == view->number && !now.merged->open;
  return view;
}

Result<std::vector<records::PrComment>> pr_comments_work(const Services& services, std::string_view folder,
                                                         std::string_view id, std::uint64_t number) {
  GithubCli* github = &services.github;
  records::Workspace ws = TRY(find_workspace(services.git, services.data, folder, id));
  if (!has_any_remote(services.git, ws.directory, true)) return std::vector<records::PrComment>();
  return github->pr_review_comments(ws.directory, number);
}

// Makes the same email check as pr_create_work, without committing or pushing. With no wanted
// email both members stay empty.
Result<PrPrecheck> pr_precheck_work(const Services& services, std::string_view folder, std::string_view id) {
  records::Workspace ws = TRY(find_workspace(services.git, services.data, folder, id));
  PrPrecheck precheck;
  precheck.want = wanted_email(services);
  if (precheck.want)
    precheck.offending = recent_commits(services.git, ws, *precheck.want);
  return precheck;
}

std::string pr_precheck_json(const PrPrecheck& precheck) {
  Json value = Json::object();
  value["offending"] = commit_entries_to_value(precheck.offending);
  value["want"] = precheck.want ? Json(*precheck.want) : Json(nullptr);
  return value.dump();
}

// Takes the slice from the first "{" to the last "}" and parses that. "Here: {"title":"A"} done"
// gives {"title":"A"}, while two objects side by side form one slice that doesn't parse and give
// nullopt.
std::optional<Json> draft_object_in_reply(std::string_view reply) {
  std::string_view text = base::trim(reply);
  if (text.starts_with("```json"))
    text.remove_prefix(7);
  else if (text.starts_with(kFence))
    text.remove_prefix(3);
  if (text.ends_with(kFence)) text.remove_suffix(3);
  std::size_t open = text.find('{');
  std::size_t close = text.rfind('}');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
  // A reply is free text, so a parse failure is an expected outcome: it is swallowed and counts as
  // a reply without an object.
  try {
    Json object = Json::parse(text.substr(open, close - open + 1));
    if (object.is_object()) return object;
  } catch (const nlohmann::json::exception&) {
  }
  return std::nullopt;
}

// Each field falls back on its own. The reply {"title":" Fix menu ","body":5} gives the title "Fix
// menu", the summary as body, the fallback title as commit message, and "drafted" true.
Json pull_request_text_from_reply(const std::optional<std::string>& reply, std::string_view fallback_title,
                                  std::string_view diff_stat) {
  std::optional<Json> object = reply ? draft_object_in_reply(*reply) : std::nullopt;

  auto field = [&](std::string_view key) -> std::optional<std::string> {
    if (!object) return std::nullopt;
    auto found = object->find(key);
    if (found == object->end() || !found->is_string()) return std::nullopt;
    // The string from get() is a temporary that ends with this statement, so the trimmed view of
    // it is copied here. The is_string test has to come first, as get() throws on other types.
    std::string text(base::trim(found->get<std::string>()));
    if (text.empty()) return std::nullopt;
    return text;
  };
  Json draft = Json::object();
  draft["title"] = field("title").value_or(std::string(fallback_title));
  draft["body"] = field("body").value_or(
      fmt::format("## Summary\n\n{}\n\n```\n{}\n```", fallback_title, diff_stat));
  draft["commit_message"] = field("commit_message").value_or(std::string(fallback_title));
  draft["drafted"] = object.has_value();
  return draft;
}

// After the workspace lookup no step returns an error: missing git output thins the prompt, and a
// missing reply leads to the fallback texts.
Result<Json> pr_draft_work(const Services& services, std::string_view folder, std::string_view id) {
  records::Workspace ws = TRY(find_workspace(services.git, services.data, folder, id));
  const fs::path dir = ws.directory;
  const GitRunner& git = services.git;
  const std::string base_ref = has_any_remote(git, dir, false) ? "origin/" + ws.base_branch : ws.base_branch;
  // A base that git would read as an option compares with nothing.
  const bool base_ok = check_not_option(base_ref).has_value();
  std::string stat_vs_base;
  // Three dots compare HEAD with the point where the branch left its base, so newer commits on the
  // base don't show up as changes. If the comparison fails, for example because the ref doesn't
  // exist, the statistics of uncommitted work take its place.
  if (auto stat = base_ok ? git.run_git(dir, {"diff", "--stat", base_ref + "...HEAD", "--"})
                          : Result<std::string>(Error("bad base")))
    stat_vs_base = *stat;
  else
    stat_vs_base = git_text(git, dir, {"diff", "--stat", "HEAD"});
  const std::string uncommitted_stat = git_text(git, dir, {"diff", "--stat"});
  const std::string commits =
      base_ok ? git_text(git, dir, {"log", "--oneline", "-20", base_ref + "..HEAD", "--"}) : std::string();
  std::string diff = git_text(git, dir, {"diff", "HEAD"});
  // git diff leaves untracked files out, so they are listed here and their content is appended
  // below. Ignored files stay out.
  const std::string new_files = git_text(git, dir, {"ls-files", "--others", "--exclude-standard"});

  const std::string status = base::is_blank(new_files)
                                 ? uncommitted_stat
                                 : fmt::format("{}\nNew files:\n{}", uncommitted_stat, new_files);
  std::size_t read = 0;
  for (std::string_view line : base::split_lines(new_files)) {
    // The counter rises for skipped lines too, so it limits the files looked at, not the files
    // included.
    if (read++ == kNewFilesRead) break;
    // Only files inside the workspace, never through a link out of it.
    const fs::path file = dir / std::string(line);
    auto meta = platform::file_metadata_no_follow(file);
    if (!meta || meta->kind != platform::FileKind::Regular) continue;
    auto bytes = platform::read_file_retry(file, services.clock);
    // Content that isn't valid UTF-8, such as an image, is left out, though its name still stands
    // in the status list.
    if (!bytes || !base::is_valid_utf8(*bytes)) continue;
    diff += fmt::format("\n--- new file {}\n{}\n", line, base::truncate_ellipsis(*bytes, kNewFileChars));
  }
  diff = base::truncate_ellipsis(diff, kDiffChars);

  std::string fallback_title = ws.name;
  // Asked before run_turn, which may open a new chat.
  if (auto title = services.pr_draft_agent.active_chat_title(folder); title && !base::is_blank(*title))
    fallback_title = *title;

  // Doubled braces print as single ones. The placeholders are filled by position, with the base
  // branch passed twice, so text and arguments must be changed together.
  const std::string prompt = fmt::format(
      "{}Draft a pull request for the work in this workspace (branch {} → {}). Reply with ONLY a JSON object, "
      "no prose, no code fence:\n{{\"title\": \"<≤70 chars, imperative>\", \"body\": \"<markdown: what + why, "
      "bullet list of changes, how to test>\", \"commit_message\": \"<one line for the uncommitted changes, or "
      "empty>\"}}\n\nCommits on the branch:\n{}\n\nDiff stat vs {}:\n{}\n\nUncommitted:\n{}\n\nDiff of "
      "uncommitted changes:\n{}",
      "[Lumo internal] ", ws.branch, ws.base_branch, commits, ws.base_branch, stat_vs_base, status, diff);
  const std::optional<std::string> reply = services.pr_draft_agent.run_turn(folder, prompt);
  return pull_request_text_from_reply(reply, fallback_title, stat_vs_base);
}

}  // namespace lumo::workspace
