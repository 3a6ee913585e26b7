// The blocking work behind the pull-request commands of a workspace: its status (recording a
// merge), review remarks, a drafted title and body, the check of commit e-mail addresses, the
// rewrite of commit authors, creating the pull request (commit, push, open) and merging it. Each
// loads the workspace first ("no such workspace") and runs git through the git runner and GitHub
// through its command-line client.
#pragma once

#include "base/Result.h"
#include "records/GitHubItems.h"
#include "workspace/WorkspaceCommits.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::workspace {

struct Services;

struct PrCreate {
  std::string folder;
  std::string id;
  std::string commit_message;
  std::string title;
  std::string body;
  bool draft = false;
};

Result<records::PrStatus> pr_create_work(const Services& services, const PrCreate& request);
Result<void> pr_merge_work(const Services& services, std::string_view folder, std::string_view id,
                           std::uint64_t number, std::string_view method);
// Hands work on to run after the answer, by itself.
using LaterWork = std::function<void(std::function<void()>)>;
// The workspace's pull request as `gh` reads it. A merge seen for the first time is recorded at
// once; the archive the settings ask for after it (which may wait on the user's agreement to the
// project's archive script, then run it) goes to `later`, so the answer doesn't wait for it.
Result<std::optional<records::PrStatus>> pr_status_work(const Services& services, std::string_view folder,
                                                        std::string_view id, const LaterWork& later);
Result<std::vector<records::PrComment>> pr_comments_work(const Services& services, std::string_view folder,
                                                         std::string_view id, std::uint64_t number);

struct PrPrecheck {
  std::vector<CommitEntry> offending;
  std::optional<std::string> want;
};
Result<PrPrecheck> pr_precheck_work(const Services& services, std::string_view folder, std::string_view id);
// {"offending": [...], "want": <text or null>}.
std::string pr_precheck_json(const PrPrecheck& precheck);

// The draft: {"title", "body", "commit_message", "drafted"}.
Result<nlohmann::ordered_json> pr_draft_work(const Services& services, std::string_view folder, std::string_view id);

// The JSON object in an agent's reply: a Markdown code fence around it and prose before and after
// it are left aside; none when the reply holds no object.
std::optional<nlohmann::ordered_json> draft_object_in_reply(std::string_view reply);

// The pull request's {"title", "body", "commit_message", "drafted"} taken from the agent's reply:
// each text the reply's object gives (trimmed, when not blank), else the fallback title (the body:
// a summary of the title and the diff statistics); "drafted" when the reply held an object.
nlohmann::ordered_json pull_request_text_from_reply(const std::optional<std::string>& reply,
                                                    std::string_view fallback_title, std::string_view diff_stat);

}  // namespace lumo::workspace
