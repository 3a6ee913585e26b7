/*
 * Follows a workspace from the merge of its pull request to its archiving, against a project with
 * git worktrees and fakes for the archiver, chat activity, analytics and GitHub. The open merge
 * mark saved on the workspace ties the steps together: posting the notice opens it, archiving
 * closes it, and a kept workspace or a failed archive leaves it open so that a later pass takes
 * the workspace up again. The tests bring about a state, call one step, then read the stored
 * workspace and the chats' transcripts back and compare them with what the fakes recorded.
 */
#include "workspace/MergedWork.h"

#include "Matchers.h"
#include "WorkspaceFixture.h"
#include "store/Transcript.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <vector>

namespace lumo::workspace {
namespace {

using nlohmann::ordered_json;
using testing::commit_all;
using testing::FailsWith;
using testing::fixture_git;
using testing::HasValue;
using testing::rev_parse;
using testing::write_text;

// The state is in capitals because the notice is posted for exactly "MERGED";
// NoticeIsPostedOnceForEachMerge shows that "merged" is refused. An empty head leaves the pull
// request's last commit unknown.
records::PrStatus merged_pr(std::uint64_t number, std::string head = "", std::string base = "main") {
  records::PrStatus pr;
  pr.number = number;
  pr.state = "MERGED";
  pr.base = std::move(base);
  pr.head_sha = std::move(head);
  return pr;
}

// Reads the pull request from a fixed answer.
class FakeGithub final : public GithubSide {
 public:
  // Answers with whatever `pr` holds at the moment of the call, so a test can change it between
  // two reads. An empty `pr` is a successful answer that there is no pull request, not a failure.
  Result<std::optional<records::PrStatus>> pr_view(const records::Workspace& workspace) override {
    asked.push_back(workspace.branch);
    return pr;
  }
  platform::EnvPairs github_identity() override { return {}; }

  std::optional<records::PrStatus> pr;
  std::vector<std::string> asked;  // branches
};

// A project with the worktree "w1" and one chat in it.
class MergedWorkTest : public testing::WorkspaceTest {
 protected:
  // The worktree comes first, since the chat is added to it by its id.
  MergedWorkTest() {
    workspace = add_worktree("w1");
    wt = workspace.directory;
    sid = add_chat("w1");
  }

  // The chat's entries of a kind, as compact texts without their "ts".
  std::vector<std::string> entries(const std::string& chat, const std::string& kind) {
    // Entries keep the transcript's order, so back() is the newest one of that kind. Comparing
    // them as text pins the order of the keys as well as their values.
    std::vector<std::string> out;
    for (auto e : store::read_transcript(data, folder, std::string_view(chat)))
      if (e.value("kind", "") == kind) {
        // The time differs from run to run and would make the exact comparison fail.
        e.erase("ts");
        out.push_back(e.dump());
      }
    return out;
  }

  // Reads from the store each time, so a test sees what was really saved and not a copy it holds.
  // The id must exist, as the result is dereferenced unchecked.
  records::Workspace saved(const std::string& id = "w1") { return *store::load_workspace(data, folder, id); }

  // Puts the workspace in the state a posted notice leaves behind, without a "merged" entry in the
  // chat. It starts from the saved record so that the other fields survive the save.
  void open_merge(const std::string& head, const std::string& id = "w1") {
    records::Workspace w = saved(id);
    w.merged = records::Merged{.pr = 5, .head = head, .open = true};
    store::save_workspace(data, w);
  }

  testing::RecordingArchiver archiver{data};
  testing::FakeChatActivity activity;
  testing::RecordingAnalytics analytics;
  // Declared after the fakes because members are initialised in declaration order. The tests
  // change `activity` and `archiver` later and expect the context to see it.
  MergedWorkContext context{data, git, archiver, activity, &analytics};
  records::Workspace workspace;
  std::filesystem::path wt;
  std::string sid;
};

TEST_F(MergedWorkTest, NoticeIsPostedOnceForEachMerge) {
  // Three chats that must stay without a notice: one hidden, one archived, and one that belongs to
  // another workspace.
  const std::string hidden = add_chat("w1", /*hidden=*/true);
  const std::string archived = add_chat("w1", false, /*archived=*/true);
  const std::string elsewhere = add_chat("main");

  records::PrStatus lower = merged_pr(5);
  lower.state = "merged";
  EXPECT_FALSE(post_merged_notice(git, data, folder, "w1", lower));
  EXPECT_FALSE(post_merged_notice(git, data, folder, "nope", merged_pr(5)));
  // Neither refused call, the one with the wrong state nor the one with an unknown id, may leave a
  // mark behind.
  EXPECT_EQ(saved().merged, std::nullopt);

  EXPECT_TRUE(post_merged_notice(git, data, folder, "w1", merged_pr(5, "abc", "release")));
  // The mark holds the number and head of the merge. The number is what lets the second status
  // check below see that 5 was already announced.
  EXPECT_EQ(saved().merged, (records::Merged{.pr = 5, .head = "abc", .open = true}));
  const std::vector<std::string> notice = {
      R"({"kind":"merged","number":5,"base":"release","text":"This chat's work was merged into release (#5)."})"};
  EXPECT_EQ(entries(sid, "merged"), notice);
  EXPECT_TRUE(entries(hidden, "merged").empty());
  EXPECT_TRUE(entries(archived, "merged").empty());
  EXPECT_TRUE(entries(elsewhere, "merged").empty());

  // Read again (a second status check): nothing new.
  EXPECT_FALSE(post_merged_notice(git, data, folder, "w1", merged_pr(5, "abc", "release")));
  EXPECT_EQ(entries(sid, "merged").size(), 1u);

  // A later pull request with an empty base names the workspace's base and opens the mark again.
  records::Workspace closed = saved();
  // Closed by hand, as an archive would do, so that the check after the next notice proves the
  // mark was opened again and not just left open.
  closed.merged->open = false;
  store::save_workspace(data, closed);
  EXPECT_TRUE(post_merged_notice(git, data, folder, "w1", merged_pr(6, "def", "")));
  EXPECT_EQ(saved().merged, (records::Merged{.pr = 6, .head = "def", .open = true}));
  EXPECT_EQ(entries(sid, "merged").back(),
            R"({"kind":"merged","number":6,"base":"main","text":"This chat's work was merged into main (#6)."})");
}

// The project's own entry in "archive_merged" wins over "archive_merged_all", in both directions.
// A null entry counts as none, so the general setting applies, and the text "true" is not taken
// for the boolean. No merge mark is set here, so the settings alone make the difference between
// the cases.
TEST_F(MergedWorkTest, SettingsDecideWhetherAMergeIsArchived) {
  struct Case {
    const char* settings;
    bool archived;
  };
  const std::string project = folder;
  const std::vector<Case> cases = {
      {"{}", false},
      {R"({"archive_merged_all": false})", false},
      {R"({"archive_merged_all": "true"})", false},
      {R"({"archive_merged_all": true})", true},
      {R"({"archive_merged": {"PROJECT": false}, "archive_merged_all": true})", false},
      {R"({"archive_merged": {"PROJECT": true}, "archive_merged_all": false})", true},
      {R"({"archive_merged": {"PROJECT": null}, "archive_merged_all": true})", true},
  };
  for (const auto& c : cases) {
    std::string text = c.settings;
    // The entries are keyed by the project's folder, which is known only at run time. The
    // placeholder has 7 letters, hence the length given to replace.
    if (auto at = text.find("PROJECT"); at != std::string::npos) text.replace(at, 7, project);
    ASSERT_TRUE(data.config_file_path());
    write_text(*data.config_file_path(), text);
    archiver.calls.clear();
    auto w = saved();
    // A case that archives leaves the workspace archived, and an archived workspace is answered
    // without a call to the archiver. Without this reset, the later cases that expect one call
    // would count none.
    w.state = "active";
    store::save_workspace(data, w);

    auto_archive_after_merge(context, folder, "w1");
    EXPECT_EQ(archiver.calls.size(), c.archived ? 1u : 0u) << c.settings;
  }
}

// Each case brings about exactly one reason and expects its exact wording, both in the result and
// in the chats.
TEST_F(MergedWorkTest, ReasonsKeepTheWorkspace) {
  struct Case {
    std::string why;
    std::function<void()> make;
  };
  // The lambdas only run at c.make(), after the loop has reset everything, so building the table
  // changes nothing.
  const std::vector<Case> cases = {
      {"an agent is working in it", [&] { activity.turns.insert(sid); }},
      {"its Run is still going", [&] { activity.runs.insert(sid); }},
      {"a terminal in it is busy", [&] { activity.terminals.insert(sid); }},
      {"it has uncommitted changes", [&] { write_text(wt / "draft.txt", "draft\n"); }},
      {"it has commits after the merge",
       [&] {
         write_text(wt / "late.txt", "late\n");
         commit_all(wt, "late");
       }},
  };
  const std::string hidden = add_chat("w1", /*hidden=*/true);
  for (const auto& c : cases) {
    // Takes away the reason of the case before; otherwise the busy agent of the first case would
    // answer for the later ones too.
    activity = {};
    // The reset takes the branch back to main and drops tracked changes, but leaves untracked
    // files alone. The clean removes those, such as draft.txt, which would otherwise still count
    // as an uncommitted change in the next case.
    fixture_git(wt, {"reset", "-q", "--hard", "main"});
    fixture_git(wt, {"clean", "-qfd"});
    // With no head recorded, the commit in the last case has nothing to match and counts as work
    // done after the merge.
    open_merge("");
    c.make();

    auto result = archive_merged_workspace(context, folder, "w1", /*automatic=*/true);
    ASSERT_TRUE(result) << c.why;
    EXPECT_FALSE(result->archived);
    EXPECT_EQ(result->why, c.why);
    EXPECT_EQ(result->name, "w1");
    const std::string kept = R"({"kind":"autoarchived","kept":true,"ws":"w1","text":"Kept this workspace \u2014 )" +
                             c.why + R"(."})";
    // Unlike the merge notice, this entry goes to the hidden chat as well.
    for (const auto& chat : {sid, hidden})
      EXPECT_EQ(entries(chat, "autoarchived").back(), ordered_json::parse(kept).dump()) << c.why;
    EXPECT_TRUE(archiver.calls.empty()) << c.why;
    EXPECT_TRUE(activity.ended.empty()) << c.why;
    // The mark must stay open, or archive_all_merged would pass over the workspace once its reason
    // is gone.
    EXPECT_TRUE(saved().merged->open) << c.why;
  }
}

TEST_F(MergedWorkTest, ArchivesWhatNothingKeeps) {
  // Squash-merged: the worktree is exactly at the pull request's head, which main doesn't hold.
  write_text(wt / "feature.txt", "feature\n");
  commit_all(wt, "feature");
  // The recorded head equals the worktree's commit, so that commit is part of the merged work.
  // With an empty head the same commit would keep the workspace, as ReasonsKeepTheWorkspace shows.
  open_merge(rev_parse(wt));
  const std::string hidden = add_chat("w1", /*hidden=*/true);

  // Asked for by hand, so the entry below says "Archived this workspace" without the word
  // "automatically".
  auto result = archive_merged_workspace(context, folder, "w1", /*automatic=*/false);
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_TRUE(result->archived);
  EXPECT_EQ(result->why, std::nullopt);
  EXPECT_EQ(archiver.calls, std::vector<std::string>{"w1"});
  // Ended by workspace id, while the fake's turns, runs and terminals are filled with chat ids.
  EXPECT_EQ(activity.ended, std::vector<std::string>{"w1"});
  EXPECT_EQ(saved().state, "archived");
  EXPECT_FALSE(saved().merged->open);
  const std::string archived =
      R"({"kind":"autoarchived","ws":"w1","text":"Archived this workspace \u2014 its files are kept as a snapshot."})";
  for (const auto& chat : {sid, hidden})
    EXPECT_EQ(entries(chat, "autoarchived"), std::vector<std::string>{ordered_json::parse(archived).dump()});
  EXPECT_EQ(analytics.events, (std::vector<std::string>(2, R"({"event":"workspace","action":"auto_archived"})")));

  // Already archived: answered at once, nothing posted or archived again.
  auto again = archive_merged_workspace(context, folder, "w1", true);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->archived);
  EXPECT_EQ(archiver.calls.size(), 1u);
  EXPECT_EQ(entries(sid, "autoarchived").size(), 1u);
}

TEST_F(MergedWorkTest, AWorkspaceWhoseFolderIsGoneIsArchivedWithoutGit) {
  write_text(wt / "late.txt", "would count as work after the merge\n");
  commit_all(wt, "late");
  open_merge("");
  // Removed only after the commit, so the late commit still exists in the repository. It would
  // keep the workspace if it were looked at, but with the folder gone it isn't.
  std::filesystem::remove_all(wt);
  auto result = archive_merged_workspace(context, folder, "w1", true);
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->archived);
  EXPECT_EQ(entries(sid, "autoarchived").back(),
            ordered_json::parse(R"({"kind":"autoarchived","ws":"w1","text":"Archived this workspace automatically )"
                                R"(\u2014 its files are kept as a snapshot."})")
                .dump());
}

TEST_F(MergedWorkTest, Refusals) {
  // Saved first so that "main" is found in the store. Without it the second refusal would be "no
  // such workspace", like the first.
  store::save_workspace(data, root_workspace());
  EXPECT_THAT(archive_merged_workspace(context, folder, "nope", false), FailsWith("no such workspace"));
  EXPECT_THAT(archive_merged_workspace(context, folder, "main", false),
              FailsWith("the project folder itself can't be archived"));
  open_merge("");
  archiver.fail = "git said no";
  EXPECT_THAT(archive_merged_workspace(context, folder, "w1", false), FailsWith("git said no"));
  // A failed archive leaves no entry that claims success, and the mark stays open for another try.
  EXPECT_TRUE(entries(sid, "autoarchived").empty());
  EXPECT_TRUE(saved().merged->open);

  // Automatic: the error goes to the log only.
  ASSERT_TRUE(data.write_config_value("archive_merged_all", true));
  auto_archive_after_merge(context, folder, "w1");
  EXPECT_THAT(log.lines(), ::testing::Contains("[lumo] auto-archive after a merge: git said no"));
}

// Of four worktrees, w1 is archived, w2 is kept for its running agent, and w3 with its closed mark
// and w4 with none appear in neither list. The saved root workspace has no mark and is left out
// too.
TEST_F(MergedWorkTest, ArchiveAllTakesTheOpenMergesOnly) {
  EXPECT_EQ(records::workspaces_archive_merged_response(archive_all_merged(context, folder)),
            R"({"archived":[],"kept":[]})");

  auto w2 = add_worktree("w2");
  auto w3 = add_worktree("w3");
  add_worktree("w4");  // no merge mark
  const std::string busy = add_chat("w2");
  activity.turns.insert(busy);
  open_merge("", "w1");
  open_merge("", "w2");
  open_merge("", "w3");
  records::Workspace closed = saved("w3");
  closed.merged->open = false;
  store::save_workspace(data, closed);
  store::save_workspace(data, root_workspace());

  auto summary = archive_all_merged(context, folder);
  EXPECT_EQ(summary.archived, std::vector<std::string>{"w1"});
  EXPECT_EQ(summary.kept, (std::vector<records::KeptWorkspace>{{"w2", "an agent is working in it"}}));
  EXPECT_EQ(archiver.calls, std::vector<std::string>{"w1"});

  // A kept workspace keeps its open merge and is taken up again; an archive error is kept with it.
  activity.turns.clear();
  archiver.fail = "locked";
  summary = archive_all_merged(context, folder);
  EXPECT_TRUE(summary.archived.empty());
  EXPECT_EQ(summary.kept, (std::vector<records::KeptWorkspace>{{"w2", "locked"}}));
}

TEST_F(MergedWorkTest, ReadingAMergedPullRequestTwiceArchivesOnce) {
  ASSERT_TRUE(data.write_config_value("archive_merged_all", true));
  FakeGithub github;
  // The head is the worktree's own commit, so no later work stands in the way of the archive.
  github.pr = merged_pr(9, rev_parse(wt));
  EXPECT_THAT(act_on_pull_request(context, github, folder, "w1"), HasValue(github.pr));
  EXPECT_THAT(act_on_pull_request(context, github, folder, "w1"), HasValue(github.pr));
  // GitHub is asked on both reads, so the single notice and single archive don't come from
  // skipping the second query.
  EXPECT_EQ(github.asked, (std::vector<std::string>{"lumo/w1", "lumo/w1"}));
  EXPECT_EQ(archiver.calls, std::vector<std::string>{"w1"});
  EXPECT_EQ(entries(sid, "merged").size(), 1u);

  // No pull request is a good answer with nothing in it; only an unknown workspace is a failure.
  github.pr = std::nullopt;
  EXPECT_THAT(act_on_pull_request(context, github, folder, "w1"), HasValue(std::optional<records::PrStatus>()));
  EXPECT_THAT(act_on_pull_request(context, github, folder, "gone"), FailsWith("no such workspace"));
}

}  // namespace
}  // namespace lumo::workspace
