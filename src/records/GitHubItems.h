// The GitHub records exchanged with the front end: items a chat can start from, remarks on a
// pull request, and a workspace branch's pull-request status. Items and remarks also come back as
// command arguments and are read here.
#pragma once

#include "base/Result.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::records {

struct GhItem {
  std::string kind;  // "pr", "issue", "branch" or "repo"
  std::optional<std::uint64_t> number;
  std::string title;  // for a branch, its name
  std::string body;
  std::string url;
  std::optional<std::string> branch;
  std::optional<std::string> repo;  // "owner/name"

  bool operator==(const GhItem&) const = default;
};

struct PrComment {
  std::string author;  // the GitHub login
  std::string kind;    // "review", "line" or "comment"
  std::string state;   // a review's state as GitHub gives it
  std::optional<std::string> path;
  std::optional<std::uint64_t> line;
  std::string body;
  std::string at;  // GitHub's time text
  std::string url;

  bool operator==(const PrComment&) const = default;
};

struct PrStatus {
  std::uint64_t number = 0;
  std::string title;
  std::string url;
  std::string state;
  bool is_draft = false;
  std::string base;
  std::string head;
  std::string review_decision;
  std::string mergeable;
  std::string checks;  // "none", "fail", "pending" or "pass"
  std::uint32_t checks_total = 0;
  std::uint32_t checks_passed = 0;
  std::string head_sha;
  bool history = false;

  bool operator==(const PrStatus&) const = default;
};

std::string write_gh_item_json(const GhItem& item);
std::string write_gh_item_list_json(const std::vector<GhItem>& items);
std::string write_pr_comment_list_json(const std::vector<PrComment>& comments);
std::string write_pr_status_json(const PrStatus& status);
// The `pr_status` reply: the status, or null when the branch has no pull request.
std::string write_pr_status_reply_json(const std::optional<PrStatus>& status);

// Read from an object, or from an array of all the values in key order (seven for an item,
// eight for a remark; a shorter or longer array is refused). A key given twice is refused.
Result<GhItem> parse_gh_item_json(std::string_view text);
// A JSON array of remarks; the first remark refused refuses the whole list.
Result<std::vector<PrComment>> parse_pr_comment_list_json(std::string_view text);

// --- from what `gh` reports ---

struct StatusChecks {
  std::string checks;  // "none", "fail", "pending" or "pass"
  std::uint32_t total = 0;
  std::uint32_t passed = 0;

  bool operator==(const StatusChecks&) const = default;
};

// The sum of a pull request's "statusCheckRollup" (anything but an array counts as no checks).
StatusChecks summarize_status_checks(const nlohmann::ordered_json& rollup);

// The status of the pull request object `gh pr view --json ...` printed; a missing or non-text
// value gives an empty text, a missing draft flag false. "history" is false.
PrStatus pr_status_from_gh(const nlohmann::ordered_json& pr);

// The remarks of a pull request from GitHub's three lists (reviews, line comments, conversation
// comments), ordered by sort_pr_comments. A review with an empty body is kept only when it
// approves or requests changes.
std::vector<PrComment> pr_comments_from_github(const nlohmann::ordered_json& reviews,
                                               const nlohmann::ordered_json& line_comments,
                                               const nlohmann::ordered_json& conversation);

// By "at" compared as plain text, earliest first; at equal times reviews, then line comments,
// then conversation comments; otherwise the given order is kept.
void sort_pr_comments(std::vector<PrComment>& comments);

}  // namespace lumo::records
