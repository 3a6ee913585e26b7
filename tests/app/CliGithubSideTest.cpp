// GitHub's side as the app reads it after a turn: the workspace branch's pull request through the
// GitHub client (the fake of tests/fakes/gh), and never the checked-out branch's when the
// workspace names no branch.
#include "app/CliGithubSide.h"

#include "CaptureLogger.h"
#include "TempDir.h"
#include "TestProgramLookups.h"
#include "base/Clock.h"
#include "platform/DataFolder.h"
#include "platform/ProgramContext.h"
#include "workspace/GitIdentity.h"
#include "workspace/GitRunner.h"
#include "workspace/GithubCli.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

namespace lumo::app {
namespace {

// Parses each line of `calls.jsonl` as a JSON document of its own, in file order. A file that
// can't be opened gives an empty list, so "no calls" needs no special case; a blank or malformed
// line makes `parse` throw.
std::vector<nlohmann::ordered_json> gh_calls(const std::filesystem::path& folder) {
  std::vector<nlohmann::ordered_json> calls;
  std::ifstream in(folder / "calls.jsonl");
  for (std::string line; std::getline(in, line);) calls.push_back(nlohmann::ordered_json::parse(line));
  return calls;
}

TEST(CliGithubSideTest, ReadsTheBranchsPullRequestAndNothingWithoutABranch) {
  lumo::testing::TempDir home, gh_dir, tree;
  ::setenv("GH_FAKE_DIR", gh_dir.path().c_str(), 1);
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // rules before `pr_view` runs.
  std::ofstream(gh_dir / "rules.json")
      << nlohmann::ordered_json::array({nlohmann::ordered_json{{"args", {"pr", "view", "lumo/nile"}},
                           {"json", {{"number", 7}, {"state", "MERGED"}, {"baseRefName", "main"},
                                     {"headRefName", "lumo/nile"}, {"headRefOid", "abc123"}}}}})
             .dump();
  lumo::testing::CaptureLogger log;
  base::Clock& clock = base::Clock::system();
  platform::DataFolder data{home.path(), clock, log};
  workspace::GitRunner git(clock, log);
  workspace::GitIdentity identity(data, workspace::GitRunner(clock, log));
  lumo::testing::ProgramLookupsOf gh_first{[&] {
    auto context = platform::ProgramContext::native(nullptr, clock, log);
    // The search path is tried from left to right, so the fake's folder has to come before an
    // installed `gh`.
    context.search_path = std::string(LUMO_FAKES_DIR) + "/gh:" + context.search_path;
    return context;
  }};
  workspace::GithubCli github(data, git, &identity, clock, log, workspace::GithubCli::Options{.context = &gh_first});
  CliGithubSide side(github, identity);

  records::Workspace workspace;
  workspace.directory = tree.path().string();
  workspace.branch = "lumo/nile";
  auto pr = side.pr_view(workspace);
  ASSERT_TRUE(pr) << pr.error().message();
  // Two layers: the outer result carries an error, the inner optional whether there is a pull
  // request.
  ASSERT_TRUE(pr->has_value());
  EXPECT_EQ((*pr)->number, 7u);
  auto calls = gh_calls(gh_dir.path());
  // Stops the test here unless there is exactly one call, so `calls[0]` below exists.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0]["cwd"], tree.path().string());

  workspace.branch.clear();
  auto none = side.pr_view(workspace);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
  // An empty answer could also come from a `gh` that found nothing; the count staying at 1 shows
  // that the second `pr_view` logged no call.
  EXPECT_EQ(gh_calls(gh_dir.path()).size(), 1u);
  ::unsetenv("GH_FAKE_DIR");
}

}  // namespace
}  // namespace lumo::app
