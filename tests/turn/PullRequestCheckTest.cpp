// The check of a chat's pull request after a turn: a merged pull request of the chat's workspace
// branch is noticed in the chat; the project's root workspace, a missing chat and an unreadable
// pull request end the check quietly.
#include "turn/PullRequestCheck.h"

#include "../workspace/WorkspaceFixture.h"
#include "store/Transcript.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <mutex>

namespace lumo::turn {
namespace {

class ScriptedGithub final : public workspace::GithubSide {
 public:
  Result<std::optional<records::PrStatus>> pr_view(const records::Workspace& workspace) override {
    std::lock_guard guard(mutex);
    asked.push_back(workspace.branch);
    if (fails) return Error("gh: not logged in");
    return pr;
  }
  platform::EnvPairs github_identity() override { return {}; }

  std::mutex mutex;
  bool fails = false;
  std::optional<records::PrStatus> pr;
  std::vector<std::string> asked;  // branches
};

class PullRequestCheckTest : public testing::WorkspaceTest {
 protected:
  PullRequestCheckTest() {
    add_worktree("w1");
    sid = add_chat("w1");
    records::PrStatus merged;
    merged.number = 7;
    merged.state = "MERGED";
    merged.base = "main";
    github.pr = merged;
  }
  std::size_t merged_notices(const std::string& chat) {
    std::size_t count = 0;
    for (const auto& entry : store::read_transcript(data, folder, std::string_view(chat)))
      if (entry.value("kind", "") == "merged") ++count;
    return count;
  }

  testing::RecordingArchiver archiver{data};
  testing::FakeChatActivity activity;
  workspace::MergedWorkContext merged_work{data, git, archiver, activity, nullptr};
  ScriptedGithub github;
  std::string sid;
};

TEST_F(PullRequestCheckTest, AMergedPullRequestIsNoticedOnce) {
  {
    PullRequestChecks checks(merged_work, github, log);
    checks.start(folder, sid);
  }  // waits for the check
  EXPECT_EQ(github.asked, (std::vector<std::string>{"lumo/w1"}));
  EXPECT_EQ(merged_notices(sid), 1u);
  check_chat_pr_merged(merged_work, github, folder, sid);
  EXPECT_EQ(merged_notices(sid), 1u);
}

TEST_F(PullRequestCheckTest, ChecksThatFindNothingToReadEndQuietly) {
  const std::string in_root = add_chat("main");
  check_chat_pr_merged(merged_work, github, folder, in_root);
  check_chat_pr_merged(merged_work, github, folder, "no-such-chat");
  EXPECT_TRUE(github.asked.empty());

  github.fails = true;
  check_chat_pr_merged(merged_work, github, folder, sid);
  EXPECT_EQ(github.asked.size(), 1u);
  EXPECT_EQ(merged_notices(sid), 0u);
}

}  // namespace
}  // namespace lumo::turn
