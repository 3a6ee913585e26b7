/*
 * Checks the JSON forms of GitHub items, pull request comments and pull request status, and how
 * the latter two are built from parsed GitHub replies. Writers are compared with exact text, so
 * member order and explicit nulls are part of the contract. Readers are fed objects, positional
 * arrays and malformed input, where one bad element fails the whole list. Three reply arrays are
 * merged by pr_comments_from_github into one time-ordered list, while pr_status_from_gh reduces a
 * check rollup to the verdict and counts that summarize_status_checks is tested for separately.
 */
#include "records/GitHubItems.h"

#include "Matchers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace lumo::records {
namespace {

using lumo::testing::FailsContaining;
using lumo::testing::FailsWith;
using lumo::testing::HasValue;
using ::testing::ElementsAre;
using Json = nlohmann::ordered_json;

TEST(GitHubItems, ItemsAreWrittenWithEveryMember) {
  // The pair covers both states of the optional number: 42 is written as a bare number, and an
  // absent one as null. An absent repo is likewise written as null rather than left out.
  GhItem pr{"pr", 42, "Fix \"login\"", "", "https://github.com/o/r/pull/42", "fix-login", std::nullopt};
  GhItem branch{"branch", std::nullopt, "main", "", "", "main", std::nullopt};
  EXPECT_EQ(
      write_gh_item_json(branch),
      R"({"kind":"branch","number":null,"title":"main","body":"","url":"","branch":"main","repo":null})");
  // Reusing write_gh_item_json(branch) as the tail shows that an element in a list has the same
  // text as the item written alone.
  EXPECT_EQ(
      write_gh_item_list_json({pr, branch}),
      R"([{"kind":"pr","number":42,"title":"Fix \"login\"","body":"","url":"https://github.com/o/r/pull/42",)"
      R"("branch":"fix-login","repo":null},)" +
          write_gh_item_json(branch) + "]");
  EXPECT_EQ(write_gh_item_list_json({}), "[]");
  EXPECT_THAT(parse_gh_item_json(write_gh_item_json(pr)), HasValue(pr));
}

TEST(GitHubItems, ReadingAnItem) {
  // The keys number, branch and repo may be left out and read as nullopt. An empty body still has
  // to be present, as the first error row below shows.
  EXPECT_THAT(parse_gh_item_json(R"({"kind":"issue","title":"t","body":"","url":"u"})"),
              HasValue(GhItem{"issue", std::nullopt, "t", "", "u", std::nullopt, std::nullopt}));
  // Unknown keys are skipped and key names are case sensitive: "Repo" leaves repo empty, and
  // "headRefName" does not replace the value from "branch".
  EXPECT_THAT(parse_gh_item_json(R"({"kind":"pr","number":42,"title":"t","body":"","url":"u","branch":"b",
                                     "headRefName":"x","Repo":"o/r"})"),
              HasValue(GhItem{"pr", 42, "t", "", "u", "b", std::nullopt}));
  // For the optional members an explicit null reads the same as a missing key.
  EXPECT_THAT(parse_gh_item_json(R"({"kind":"pr","number":null,"title":"t","body":"","url":"u","branch":null,
                                     "repo":"o/r"})"),
              HasValue(GhItem{"pr", std::nullopt, "t", "", "u", std::nullopt, "o/r"}));
  // An item may also be an array with its values in member order. The number here is 2^64 - 1, the
  // largest an unsigned 64-bit field holds, so it must not pass through a signed or floating type.
  EXPECT_THAT(parse_gh_item_json(R"(["repo", 18446744073709551615, "t", "b", "u", null, "o/r"])"),
              HasValue(GhItem{"repo", 18446744073709551615ULL, "t", "b", "u", std::nullopt, "o/r"}));

  struct Case {
    const char* text;
    const char* error;
  };
  // Each row names a fragment of the expected message, so the reported position is not pinned
  // here. Numbers must be written as unsigned integers: 42.0 and "42" are refused although their
  // value would fit. The array form takes exactly seven values, so six are refused even when the
  // one left out is an optional repo. The last two rows cover text after the value and text that
  // stops early.
  const Case cases[] = {
      {R"({"kind":"pr","title":"t","url":"u"})", R"(missing field "body")"},
      // Missing keys are named in key order.
      {R"({"url":"u"})", R"(missing field "kind")"},
      {R"({"kind":"pr","body":"","url":"u"})", R"(missing field "title")"},
      {R"({"kind":"pr","title":"t","body":null,"url":"u"})", R"("body": expected a string, found null)"},
      {R"({"kind":"pr","number":-1,"title":"t","body":"","url":"u"})",
       R"("number": expected an unsigned 64-bit)"},
      {R"({"kind":"pr","number":42.0,"title":"t","body":"","url":"u"})",
       R"("number": expected an unsigned 64-bit)"},
      {R"({"kind":"pr","number":"42","title":"t","body":"","url":"u"})",
       R"("number": expected an unsigned 64-bit)"},
      {R"({"kind":1,"title":"t","body":"","url":"u"})", R"("kind": expected a string)"},
      {R"({"kind":"pr","title":[],"body":"","url":"u"})", R"("title": expected a string)"},
      {R"({"kind":"pr","title":"t","body":"","url":{}})", R"("url": expected a string)"},
      {R"({"kind":"pr","title":"t","body":"","url":"u","branch":1})", R"("branch": expected a string)"},
      {R"({"kind":"pr","title":"t","body":"","url":"u","repo":false})", R"("repo": expected a string)"},
      {R"({"kind":"pr","kind":"pr","title":"t","body":"","url":"u"})", R"(duplicate field "kind")"},
      {R"(["pr", 1, "t", "", "u", null])", "invalid length 6, expected struct GhItem with 7 elements"},
      {R"(["pr", 1, "t", "", "u"])", "invalid length 5, expected struct GhItem with 7 elements"},
      {R"(["pr", 1, "t", "", "u", null, null, null])",
       "invalid length 8, expected struct GhItem with 7 elements"},
      {R"("pr")", "expected an object, found a string"},
      {R"({"kind":"pr","title":"t","body":"","url":"u"} x)", "trailing characters"},
      {R"({"kind":"pr","title":"t","body":"")", "unexpected end of input"},
  };
  // Streaming the input into the assertion identifies the failing row, because the rows share one
  // check.
  for (const auto& c : cases)
    EXPECT_THAT(parse_gh_item_json(c.text), FailsContaining(c.error)) << c.text;
}

// Both optional members, path and line, are set here, so a test can clear one of them and compare
// the rest unchanged.
PrComment line_comment() {
  return {"ann", "line", "", "src/a.cc", 12, "typo", "2024-05-01T10:00:00Z", "https://x/1"};
}

TEST(GitHubItems, Comments) {
  // A review has neither path nor line; both are written as null, while the empty body stays an
  // empty string.
  PrComment review{"bob",        "review", "CHANGES_REQUESTED",    std::nullopt,
                   std::nullopt, "",       "2024-05-01T09:00:00Z", "https://x/2"};
  EXPECT_EQ(
      write_pr_comment_list_json({review}),
      R"([{"author":"bob","kind":"review","state":"CHANGES_REQUESTED","path":null,"line":null,"body":"",)"
      R"("at":"2024-05-01T09:00:00Z","url":"https://x/2"}])");
  // The list is read back in the order it was written. The reader does not sort, although the
  // earlier review happens to come first here.
  const std::string list = write_pr_comment_list_json({review, line_comment()});
  EXPECT_THAT(parse_pr_comment_list_json(list), HasValue(std::vector<PrComment>{review, line_comment()}));
  EXPECT_THAT(parse_pr_comment_list_json("[]"), HasValue(std::vector<PrComment>{}));
  EXPECT_THAT(parse_pr_comment_list_json(R"([["a", "line", "", "p", 3, "b", "at", "u"]])"),
              HasValue(std::vector<PrComment>{{"a", "line", "", "p", 3, "b", "at", "u"}}));
  // A null line clears only that member; path keeps its value. The unknown "id" in the input is
  // ignored.
  PrComment no_line = line_comment();
  no_line.line.reset();
  EXPECT_THAT(parse_pr_comment_list_json(
                  R"([{"author":"ann","kind":"line","state":"","path":"src/a.cc","line":null,"body":"typo",)"
                  R"("at":"2024-05-01T10:00:00Z","url":"https://x/1","id":99}])"),
              HasValue(std::vector<PrComment>{no_line}));

  struct Case {
    const char* text;
    const char* error;
  };
  // In the second row only the middle of three comments lacks its author, yet the result is an
  // error and not a list of the two good ones.
  const Case cases[] = {
      {R"([{"author":"a","kind":"line","body":"b","at":"t","url":"u"}])", R"(missing field "state")"},
      {R"([{"author":"a","kind":"c","state":"","body":"b","at":"t","url":"u"},
           {"kind":"c","state":"","body":"b","at":"t","url":"u"},
           {"author":"a","kind":"c","state":"","body":"b","at":"t","url":"u"}])",
       R"(missing field "author")"},
      {R"([{"author":"a","kind":"c","state":"","body":"b","url":"u"}])", R"(missing field "at")"},
      {R"([{"author":"a","kind":"c","state":"","line":-3,"body":"b","at":"t","url":"u"}])",
       R"("line": expected an unsigned 64-bit)"},
      {R"([{"author":"a","kind":"c","state":"","path":5,"body":"b","at":"t","url":"u"}])",
       R"("path": expected a string)"},
      {R"([{"author":"a","author":"a","kind":"c","state":"","body":"b","at":"t","url":"u"}])",
       R"(duplicate field "author")"},
      {R"([["a", "c", "", null, null, "b", "t"]])",
       "invalid length 7, expected struct PrComment with 8 elements"},
      {R"({"author":"a"})", "expected an array, found an object"},
  };
  for (const auto& c : cases)
    EXPECT_THAT(parse_pr_comment_list_json(c.text), FailsContaining(c.error)) << c.text;
}

TEST(GitHubItems, CommentsFromGitHub) {
  // An empty body alone does not drop a review: the APPROVED one has no text either and is kept,
  // because its state carries the information. The third review is older than the others, so input
  // order cannot pass for time order.
  Json reviews = Json::parse(R"([
    {"user": {"login": "bob"}, "state": "COMMENTED", "body": "", "submitted_at": "2024-05-01T09:00:00Z"},
    {"user": {"login": "bob"}, "state": "APPROVED", "body": "", "submitted_at": "2024-05-01T10:00:00Z",
     "html_url": "https://x/r1"},
    {"user": {"login": "eve"}, "state": "COMMENTED", "body": "see below", "submitted_at": "2024-05-01T08:00:00Z",
     "html_url": "https://x/r2"}])");
  // The first entry has a null line and must fall back to original_line, giving 7. The second has
  // a null user, which yields an empty author and not a failure.
  Json lines = Json::parse(R"([
    {"user": {"login": "ann"}, "path": "src/a.cc", "line": null, "original_line": 7, "body": "typo",
     "created_at": "2024-05-01T10:00:00Z", "html_url": "https://x/l1"},
    {"user": null, "path": "src/b.cc", "line": 3, "body": "why?", "created_at": "2024-05-01T07:00:00Z",
     "html_url": "https://x/l2"}])");
  Json conversation = Json::parse(R"([
    {"user": {"login": "cy"}, "body": "thanks", "created_at": "2024-05-01T10:00:00Z", "html_url": "https://x/c1"}])");
  // The argument position decides the kind of a comment, so swapping two arguments would mislabel
  // entries and change the order of ties.
  auto comments = pr_comments_from_github(reviews, lines, conversation);
  std::vector<std::string> urls;
  // By time the result is l2 at 07:00, r2 at 08:00, then r1, l1 and c1, which share 10:00. Those
  // three keep the argument order, so sorting must not reorder entries with equal times.
  for (const auto& c : comments)
    urls.push_back(c.url);
  // The empty COMMENTED review is dropped; at equal times reviews, then line, then conversation.
  EXPECT_THAT(urls,
              ElementsAre("https://x/l2", "https://x/r2", "https://x/r1", "https://x/l1", "https://x/c1"));
  EXPECT_EQ(comments[0],
            (PrComment{"", "line", "", "src/b.cc", 3, "why?", "2024-05-01T07:00:00Z", "https://x/l2"}));
  EXPECT_EQ(comments[3].line, 7u);
  EXPECT_EQ(comments[2].author, "bob");
  EXPECT_EQ(comments[2].path, std::nullopt);
  // A null or an object in place of an array counts as having no comments.
  EXPECT_TRUE(pr_comments_from_github(Json(), Json::object(), nullptr).empty());
}

// Entries come in two shapes: one with status and conclusion, the other with a single state. The
// expected values are the verdict, the total and the number passed.
TEST(GitHubItems, StatusChecks) {
  struct Case {
    const char* rollup;
    StatusChecks expected;
  };
  // A failure outranks a pending check: FAILURE beside IN_PROGRESS gives "fail" with 2 total and 0
  // passed. Without a failure, one unfinished check makes the verdict "pending", even when 2 of 3
  // have passed. SKIPPED, NEUTRAL and STALE count as passed, while CANCELLED, TIMED_OUT and
  // ACTION_REQUIRED count as failed. An empty or null rollup is "none" and not "pass".
  const Case cases[] = {
      {"[]", {"none", 0, 0}},
      {"null", {"none", 0, 0}},
      {R"([{"status":"COMPLETED","conclusion":"FAILURE"},{"status":"IN_PROGRESS"}])", {"fail", 2, 0}},
      {R"([{"status":"IN_PROGRESS"},{"status":"COMPLETED","conclusion":"SUCCESS"},{"state":"SUCCESS"}])",
       {"pending", 3, 2}},
      {R"([{"state":"EXPECTED"},{"status":"COMPLETED","conclusion":"SKIPPED"}])", {"pending", 2, 1}},
      {R"([{"state":"PENDING"}])", {"pending", 1, 0}},
      {R"([{"state":"ERROR"},{"state":"SUCCESS"}])", {"fail", 2, 1}},
      {R"([{"status":"COMPLETED","conclusion":"NEUTRAL"},{"status":"COMPLETED","conclusion":"STALE"}])",
       {"pass", 2, 2}},
      {R"([{"status":"COMPLETED","conclusion":"TIMED_OUT"}])", {"fail", 1, 0}},
      {R"([{"status":"COMPLETED","conclusion":"CANCELLED"},{"status":"COMPLETED","conclusion":"ACTION_REQUIRED"}])",
       {"fail", 2, 0}},
      {R"([{"status":"QUEUED","state":""}])", {"pending", 1, 0}},  // an empty state is no state
  };
  for (const auto& c : cases)
    EXPECT_EQ(summarize_status_checks(Json::parse(c.rollup)), c.expected) << c.rollup;
}

TEST(GitHubItems, PullRequestStatus) {
  // The null reviewDecision comes out as an empty string, unlike the optional members of items and
  // comments, which stay null. The single successful check becomes "pass" with 1 of 1.
  Json pr =
      Json::parse(R"({"number": 7, "title": "Add x", "url": "https://x/7", "state": "OPEN", "isDraft": true,
      "baseRefName": "main", "headRefName": "add-x", "reviewDecision": null, "mergeable": "MERGEABLE",
      "statusCheckRollup": [{"status": "COMPLETED", "conclusion": "SUCCESS"}], "headRefOid": "abc123"})");
  PrStatus status = pr_status_from_gh(pr);
  EXPECT_EQ(write_pr_status_json(status),
            R"({"number":7,"title":"Add x","url":"https://x/7","state":"OPEN","is_draft":true,"base":"main",)"
            R"("head":"add-x","review_decision":"","mergeable":"MERGEABLE","checks":"pass","checks_total":1,)"
            R"("checks_passed":1,"head_sha":"abc123","history":false})");
  // Absent members take defaults instead of failing, and isDraft must be a real boolean: the
  // string "yes" reads as false.
  PrStatus bare = pr_status_from_gh(Json::parse(R"({"number": 3, "isDraft": "yes"})"));
  EXPECT_FALSE(bare.is_draft);
  EXPECT_EQ(bare.checks, "none");
  EXPECT_EQ(bare.checks_total, 0u);
  // No pull request is a valid reply and is written as a bare null; otherwise the reply is the
  // status object without a wrapper.
  EXPECT_EQ(write_pr_status_reply_json(std::nullopt), "null");
  EXPECT_EQ(write_pr_status_reply_json(status), write_pr_status_json(status));
}

}  // namespace
}  // namespace lumo::records
