/*
 * Moves GitHub records in two directions. Key tables drive the generic reader and writer for the
 * JSON exchanged with the front end, while the second half builds the same records from GitHub's
 * own JSON. There pr_status_from_gh folds the checks through summarize_status_checks, and
 * pr_comments_from_github passes three lists through comment_from before sort_pr_comments merges
 * them into one timeline. Members missing from GitHub's JSON become empty or unset values, not
 * errors.
 */
#include "records/GitHubItems.h"

#include "base/JsonTree.h"
#include "records/RecordReader.h"
#include "records/RecordWriter.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace lumo::records {

// Unlike the records kept in files, these take the array form only with every value given.
template <>
struct RecordKeys<GhItem> {
  static constexpr std::string_view name = "GhItem";
  static constexpr bool array_form = true;
  static constexpr bool array_needs_every_value = true;
  static constexpr auto fields = std::make_tuple(
      required("kind", &GhItem::kind), key("number", &GhItem::number), required("title", &GhItem::title),
      required("body", &GhItem::body), required("url", &GhItem::url), key("branch", &GhItem::branch),
      key("repo", &GhItem::repo));
};

// Only "path" and "line" may be absent from an object, since a review or a conversation remark has
// neither.
template <>
struct RecordKeys<PrComment> {
  static constexpr std::string_view name = "PrComment";
  static constexpr bool array_form = true;
  static constexpr bool array_needs_every_value = true;
  static constexpr auto fields = std::make_tuple(
      required("author", &PrComment::author), required("kind", &PrComment::kind),
      required("state", &PrComment::state), key("path", &PrComment::path), key("line", &PrComment::line),
      required("body", &PrComment::body), required("at", &PrComment::at), required("url", &PrComment::url));
};

// This record is written here but not parsed, so no key is marked required and no array form is
// declared.
template <>
struct RecordKeys<PrStatus> {
  static constexpr std::string_view name = "PrStatus";
  static constexpr auto fields = std::make_tuple(
      key("number", &PrStatus::number), key("title", &PrStatus::title), key("url", &PrStatus::url),
      key("state", &PrStatus::state), key("is_draft", &PrStatus::is_draft), key("base", &PrStatus::base),
      key("head", &PrStatus::head), key("review_decision", &PrStatus::review_decision),
      key("mergeable", &PrStatus::mergeable), key("checks", &PrStatus::checks),
      key("checks_total", &PrStatus::checks_total), key("checks_passed", &PrStatus::checks_passed),
      key("head_sha", &PrStatus::head_sha), key("history", &PrStatus::history));
};

std::string write_gh_item_json(const GhItem& item) {
  return to_json_text(item);
}

std::string write_gh_item_list_json(const std::vector<GhItem>& items) {
  return to_json_text(items);
}

std::string write_pr_comment_list_json(const std::vector<PrComment>& comments) {
  return to_json_text(comments);
}

std::string write_pr_status_json(const PrStatus& status) {
  return to_json_text(status);
}

std::string write_pr_status_reply_json(const std::optional<PrStatus>& status) {
  return to_json_text(status);
}

Result<GhItem> parse_gh_item_json(std::string_view text) {
  return read_json<GhItem>(text);
}

Result<std::vector<PrComment>> parse_pr_comment_list_json(std::string_view text) {
  return read_json<std::vector<PrComment>>(text);
}

// --- from what `gh` reports ---

using Json = nlohmann::ordered_json;

// Exact comparison, letter case included; an empty text, as a missing member gives, matches none
// of the lists used below.
template <std::size_t N>
static bool one_of(const std::string& text, const char* const (&values)[N]) {
  return std::find(std::begin(values), std::end(values), text) != std::end(values);
}

// The entries come in two shapes: a check run has "status" and, once finished, "conclusion", while
// a commit status has only "state". Reading all three as text, empty when missing, lets one loop
// handle both.
StatusChecks summarize_status_checks(const Json& rollup) {
  static constexpr const char* kPassConclusions[] = {"SUCCESS", "NEUTRAL", "SKIPPED"};
  static constexpr const char* kFailConclusions[] = {"ACTION_REQUIRED", "TIMED_OUT", "CANCELLED", "FAILURE"};
  static constexpr const char* kFailStates[] = {"ERROR", "FAILURE"};
  static constexpr const char* kPendingStates[] = {"EXPECTED", "PENDING"};

  StatusChecks sum;
  if (!rollup.is_array() || rollup.empty()) {
    sum.checks = "none";
    return sum;
  }
  bool failed = false;
  bool pending = false;
  for (const Json& check : rollup) {
    ++sum.total;
    std::string status = base::string_or_empty(check, "status");
    std::string state = base::string_or_empty(check, "state");
    std::string conclusion = base::string_or_empty(check, "conclusion");
    // A commit status has no "status", so a non-empty state lets it through even when it is
    // "PENDING"; the state lists below then sort it. A check run still "IN_PROGRESS" has no state
    // and stops at the next test.
    bool finished = status == "COMPLETED" || !state.empty();
    if (!finished) {
      pending = true;
    } else if (one_of(conclusion, kPassConclusions) || state == "SUCCESS") {
      ++sum.passed;
    } else if (one_of(conclusion, kFailConclusions) || one_of(state, kFailStates)) {
      failed = true;
    } else if (one_of(state, kPendingStates)) {
      pending = true;
    } else {
      ++sum.passed;
    }
  }
  // One failure outranks any number of pending checks, and one pending check outranks the passed
  // ones: a success, a running check and a failure give "fail" with total 3 and passed 1.
  sum.checks = failed ? "fail" : pending ? "pending" : "pass";
  return sum;
}

PrStatus pr_status_from_gh(const Json& pr) {
  PrStatus status;
  status.number = base::unsigned_member(pr, "number").value_or(0);
  status.title = base::string_or_empty(pr, "title");
  status.url = base::string_or_empty(pr, "url");
  status.state = base::string_or_empty(pr, "state");
  status.is_draft = base::bool_or(pr, "isDraft", false);
  status.base = base::string_or_empty(pr, "baseRefName");
  status.head = base::string_or_empty(pr, "headRefName");
  status.review_decision = base::string_or_empty(pr, "reviewDecision");
  status.mergeable = base::string_or_empty(pr, "mergeable");
  // A null value stands in for a missing rollup; not being an array, it sums to "none" with both
  // counts 0. It is a constant of the same type as the member, so the conditional below copies
  // nothing.
  static const Json kNoChecks;
  const Json* rollup = base::find_member(pr, "statusCheckRollup");
  StatusChecks checks = summarize_status_checks(rollup ? *rollup : kNoChecks);
  status.checks = checks.checks;
  status.checks_total = checks.total;
  status.checks_passed = checks.passed;
  status.head_sha = base::string_or_empty(pr, "headRefOid");
  status.history = false;
  return status;
}

// Fills what the three kinds of remark have in common. The time key is a parameter because a
// review has "submitted_at" where the other two have "created_at"; path and line stay unset for
// the caller to fill.
static PrComment comment_from(const Json& item, const char* kind, const char* time_key) {
  PrComment comment;
  if (const Json* user = base::find_member(item, "user")) comment.author = base::string_or_empty(*user, "login");
  comment.kind = kind;
  comment.state = base::string_or_empty(item, "state");
  comment.body = base::string_or_empty(item, "body");
  comment.at = base::string_or_empty(item, time_key);
  comment.url = base::string_or_empty(item, "html_url");
  return comment;
}

std::vector<PrComment> pr_comments_from_github(const Json& reviews, const Json& line_comments,
                                               const Json& conversation) {
  std::vector<PrComment> comments;
  if (reviews.is_array()) {
    for (const Json& review : reviews) {
      PrComment comment = comment_from(review, "review", "submitted_at");
      // A review that merely carries line comments has the state "COMMENTED" and no body. Its
      // remarks arrive through line_comments, so keeping it would add a blank entry.
      if (comment.body.empty() && comment.state != "APPROVED" && comment.state != "CHANGES_REQUESTED")
        continue;
      comments.push_back(std::move(comment));
    }
  }
  if (line_comments.is_array()) {
    for (const Json& line : line_comments) {
      PrComment comment = comment_from(line, "line", "created_at");
      comment.path = base::string_or_none(line, "path");
      comment.line = base::unsigned_member(line, "line");
      // GitHub gives a null "line" once later commits have outdated the remark; the line it was
      // first written on is then used.
      if (!comment.line) comment.line = base::unsigned_member(line, "original_line");
      comments.push_back(std::move(comment));
    }
  }
  if (conversation.is_array()) {
    for (const Json& remark : conversation)
      comments.push_back(comment_from(remark, "comment", "created_at"));
  }
  sort_pr_comments(comments);
  return comments;
}

// Breaks ties in sort_pr_comments; a kind outside the three known ones goes last.
static int kind_rank(const std::string& kind) {
  if (kind == "review") return 0;
  if (kind == "line") return 1;
  if (kind == "comment") return 2;
  return 3;
}

void sort_pr_comments(std::vector<PrComment>& comments) {
  // GitHub's times are UTC texts of one fixed layout, so text order is time order, and an empty
  // time sorts first. The sort must be stable: remarks equal in time and kind compare as
  // equivalent, and only stability keeps their given order.
  std::stable_sort(comments.begin(), comments.end(), [](const PrComment& a, const PrComment& b) {
    if (a.at != b.at) return a.at < b.at;
    return kind_rank(a.kind) < kind_rank(b.kind);
  });
}

}  // namespace lumo::records
