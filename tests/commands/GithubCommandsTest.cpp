// The GitHub and pull-request commands over the real bridge, on a real project with a local bare
// remote, against the fake `gh` of tests/fakes/gh (which records its arguments and answers from
// its rules).
#include "commands/GithubCommands.h"

#include "../workspace/WorkspaceFixture.h"
#include "BridgeCommandFixture.h"
#include "Eventually.h"
#include "platform/EnvVars.h"
#include "store/WorkspaceStore.h"
#include "workspace/GithubCli.h"
#include "workspace/PrDraftAgent.h"
#include "workspace/PullRequestWork.h"
#include "workspace/RootWorkspace.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <future>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace lumo::commands {
namespace {

namespace fs = std::filesystem;
using GhJson = nlohmann::json;

// A pull request as `gh pr view --json ...` prints it.
GhJson pr_view_json(std::string_view state) {
  // One finished check and one pending one, in the two shapes the rollup can hold: a run with
  // status and conclusion, and a plain state. Read together they count as 1 passed of 2, and
  // pending as a whole.
  return GhJson{{"number", 7},
              {"title", "Add feature"},
              {"url", "https://github.com/o/r/pull/7"},
              {"state", state},
              {"isDraft", true},
              {"baseRefName", "main"},
              {"headRefName", "lumo/nile"},
              {"headRefOid", "abc123"},
              {"reviewDecision", ""},
              {"mergeable", "MERGEABLE"},
              {"statusCheckRollup",
               GhJson::array({GhJson{{"status", "COMPLETED"}, {"conclusion", "SUCCESS"}}, GhJson{{"state", "PENDING"}}})}};
}

// Each test gets a project whose main is pushed to a local bare remote, and a worktree on
// lumo/nile recorded as workspace w1. A test sets the answers of the fake client with rules(),
// sends a command over the bridge, and then reads from calls() what the client was asked.
class GithubCommandsTest : public testing::BridgeCommandFixture {
 protected:
  void SetUp() override {
    BridgeCommandFixture::SetUp();
    ::setenv("GH_FAKE_DIR", gh_dir.path().c_str(), 1);
    // The client gets two clocks: the fixture's, which a test advances and whose sleeps it can
    // read, and the system's for limits, because the child processes here are real and take real
    // time.
    github.emplace(data, git, nullptr, clock, log,
                   workspace::GithubCli::Options{.context = &gh_lookups, .limit_clock = &base::Clock::system()});
    // The optional keeps its value in its own storage, so this pointer also reaches a client that
    // a test puts in its place with a later emplace.
    stand_ins.github = &*github;
    add_github_commands(*registry);
    start_bridge();

    // The steps build on each other: the push needs a commit and an origin, the worktree needs the
    // project, and the saved record is what lets commands find the worktree by the id "w1".
    testing::init_project(repo);
    testing::add_origin(repo, remote);
    testing::fixture_git(repo, {"push", "-q", "origin", "main"});
    testing::worktree_add(repo, tree, "lumo/nile");
    store::save_workspace(data, testing::worktree_record(repo, "w1", "nile", tree));
  }

  static std::string fake_gh_folder() { return std::string(LUMO_FAKES_DIR) + "/gh"; }

  // Replaces the whole list, so rules from an earlier call are gone. The stream is a temporary and
  // closes at the end of the statement, which puts the full text on disk before the next command
  // starts the client.
  void rules(const GhJson& list) { std::ofstream(gh_dir / "rules.json") << list.dump(); }

  // The fake client's runs, in order.
  std::vector<GhJson> calls() {
    std::vector<GhJson> list;
    // Before the client's first run there is no file to open, and the list comes out empty; tests
    // rely on that to show that the client was never started.
    std::ifstream in(gh_dir / "calls.jsonl");
    for (std::string line; std::getline(in, line);)
      list.push_back(GhJson::parse(line));
    return list;
  }

  GhJson ws_args(std::string id = "w1") { return GhJson{{"folder", repo.string()}, {"id", id}}; }

  testing::TempDir gh_dir;
  testing::TempDir projects;
  fs::path repo = projects / "app";
  fs::path remote = projects / "remote.git";
  fs::path tree = projects / "nile";
  // Read each time a program context is asked for, so a test can change it after SetUp and the
  // next lookup follows it.
  bool gh_on_path = true;
  // The fake gh first on the search path while `gh_on_path`, else only its empty folder.
  struct GhLookups final : platform::ProgramLookups {
    GithubCommandsTest& fixture;
    explicit GhLookups(GithubCommandsTest& f) : fixture(f) {}
    platform::ProgramContext program_context() const override {
      auto context = platform::ProgramContext::native(nullptr, fixture.clock, fixture.log);
      // Without the fake the machine's own search path is left out too, or a gh installed there
      // would be found and the client would not count as missing.
      context.search_path = fixture.gh_on_path ? fake_gh_folder() + ":" + context.search_path
                                               : fixture.gh_dir.path().string();
      return context;
    }
  } gh_lookups{*this};
  // Empty until SetUp fills it. It holds a pointer to gh_lookups, so it is declared after that
  // member and destroyed before it.
  std::optional<workspace::GithubCli> github;
};

TEST_F(GithubCommandsTest, CreatesStatesAndMergesAPullRequestEndToEnd) {
  // Rules with the same args answer in turn, `times` saying how many runs one serves. Merging is
  // refused twice and then accepted. Viewing gives OPEN to pr_create and to pr_status, and MERGED
  // to the look that follows the merge.
  rules(GhJson::array({
      GhJson{{"args", {"pr", "create"}}, {"stdout", "https://github.com/o/r/pull/7\n"}},
      GhJson{{"args", {"pr", "merge"}}, {"stderr", "GraphQL: Base branch was modified"}, {"exit", 1}, {"times", 2}},
      GhJson{{"args", {"pr", "merge"}}},
      GhJson{{"args", {"pr", "view", "lumo/nile"}}, {"json", pr_view_json("OPEN")}, {"times", 2}},
      GhJson{{"args", {"pr", "view", "lumo/nile"}}, {"json", pr_view_json("MERGED")}},
  }));
  // Left uncommitted on purpose: pr_create has to commit it before there is anything to push.
  testing::write_text(tree / "feature.txt", "new\n");

  GhJson created = value("pr_create", GhJson{{"folder", repo.string()},
                                         {"id", "w1"},
                                         {"title", " Add feature "},
                                         {"body", "Body\n\n"},
                                         {"draft", true},
                                         {"commitMessage", "  "}});
  EXPECT_EQ(created["number"], 7);
  EXPECT_EQ(created["checks"], "pending");
  EXPECT_EQ(created["checks_total"], 2);
  EXPECT_EQ(created["checks_passed"], 1);
  EXPECT_EQ(created["history"], false);

  // The uncommitted file was committed with the title as message and the credit trailer, and the
  // branch reached the remote.
  std::string message = testing::fixture_git(remote, {"log", "-1", "--format=%B", "lumo/nile"});
  // The commit message asked for is blank, so the title stands in for it exactly as typed, leading
  // space included, while the client below gets the title trimmed.
  EXPECT_TRUE(message.starts_with(" Add feature\n")) << message;
  EXPECT_NE(message.find("Co-Authored-By: Lumo <noreply@lumo.dev>"), std::string::npos) << message;
  EXPECT_EQ(testing::fixture_git(remote, {"show", "lumo/nile:feature.txt"}), "new\n");

  auto runs = calls();
  // One run creates the pull request and one views it; the number and the checks in the answer
  // come from the second.
  ASSERT_EQ(runs.size(), 2u);
  const GhJson& create = runs[0];
  std::vector<std::string> args = create["args"];
  // Eleven arguments: four up to the title, two that hand over the body as a file (its path at
  // index 5), and five from "--base" to "--draft". The slices below leave out the body's pair
  // because the path differs from run to run.
  ASSERT_GE(args.size(), 11u);
  EXPECT_EQ(std::vector<std::string>(args.begin(), args.begin() + 4),
            (std::vector<std::string>{"pr", "create", "--title", "Add feature"}));
  EXPECT_EQ(std::vector<std::string>(args.begin() + 6, args.end()),
            (std::vector<std::string>{"--base", "main", "--head", "lumo/nile", "--draft"}));
  // The blank lines that end the given body add nothing to the single blank line before the
  // credit.
  EXPECT_EQ(create["body"], "Body\n\nCreated with [Lumo](https://lumo.dev)");
  EXPECT_FALSE(fs::exists(args[5])) << "the body file is removed";
  // The client runs in the workspace's worktree and not in the project folder.
  EXPECT_EQ(create["cwd"], tree.string());
  EXPECT_EQ(create["prompt"], "1");
  EXPECT_EQ(create["color"], "1");

  EXPECT_EQ(value("pr_status", ws_args())["state"], "OPEN");

  // Refused twice while the base branch moves, then merged; "fast" squashes.
  const auto slept_before = clock.slept();
  EXPECT_TRUE(value("pr_merge", GhJson{{"folder", repo.string()}, {"id", "w1"}, {"number", 7}, {"method", "fast"}})
                  .is_null());
  runs = calls();
  // The last run is the view made after merging, so the merge that went through is the one before
  // it.
  std::vector<std::string> merge = runs[runs.size() - 2]["args"];
  EXPECT_EQ(merge, (std::vector<std::string>{"pr", "merge", "7", "--squash"}));
  // Two refusals mean two waits, five seconds together, the log naming three for one of them. They
  // pass on the fixture's clock, so the test itself does not wait them out.
  EXPECT_EQ(clock.slept() - slept_before, std::chrono::seconds(5));
  auto lines = log.lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "[lumo] merge refused for now (GraphQL: Base branch was modified) — trying again in 3 s"),
            lines.end());
  // The merged pull request is recorded on the workspace.
  auto ws = store::load_workspace(data, repo.string(), "w1");
  ASSERT_TRUE(ws && ws->merged);
  EXPECT_EQ(ws->merged->pr, 7u);
}

// An archive after a merge held until the test lets it go, as one waiting on the user's agreement
// to the project's archive script, or running it, is held.
struct HeldArchiver final : workspace::WorkspaceArchiver {
  // Counts itself before it blocks and sets `ended` only after it is let go, so a test can tell an
  // archive that has not begun from one that is held and one that is over.
  Result<records::Workspace> archive_workspace(std::string_view, std::string_view id) override {
    records::Workspace archived;
    archived.id = std::string(id);
    archived.state = "archived";
    ++archives;
    release.wait();
    ended = true;
    return archived;
  }
  std::atomic<int> archives = 0;
  std::atomic<bool> ended = false;
  std::promise<void> released;
  // Taken from the promise above, so it must be declared after it. Being shared, it can be waited
  // on by more than one archive, and one set_value lets them all go.
  std::shared_future<void> release = released.get_future().share();
};

// The page's poll of a pull request that has just been merged answers with its state while the
// archive the settings ask for after the merge goes on by itself.
TEST_F(GithubCommandsTest, ThePollSeesAMergeWithoutWaitingForTheArchiveAfterIt) {
  rules(GhJson::array({GhJson{{"args", {"pr", "view", "lumo/nile"}}, {"json", pr_view_json("MERGED")}}}));
  // Without this setting no archive would follow the merge and the test would have nothing to
  // hold.
  ASSERT_TRUE(data.write_config_value("archive_merged_all", true));
  HeldArchiver held;
  // The archive is let go, and has ended, before the archiver goes.
  struct Release {
    HeldArchiver& held;
    workspace::WorkspaceArchiver* before;
    testing::StandInServices& stand_ins;
    // Runs on every way out of the test, a failed ASSERT included. It is declared after `held` and
    // so goes first, while the archiver still exists.
    ~Release() {
      held.released.set_value();
      // An archive that never began will never set `ended`, and waiting for it would only add a
      // failure that says nothing new.
      if (held.archives > 0) {
        EXPECT_TRUE(testing::eventually([&] { return held.ended.load(); }));
      }
      stand_ins.archiver = before;
    }
  } release_at_end{held, stand_ins.archiver, stand_ins};
  stand_ins.archiver = &held;

  stand_ins.rewire();
  ASSERT_TRUE(registry->invoke(testing::make_invocation(replies, 1, "pr_status", ws_args().dump())));
  // The archive is still held at this point, so a reply can come only if the poll does not wait
  // for it. If it did wait, there would be no reply and the next line would fail.
  const std::optional<testing::Reply> reply = replies->wait_for(1);
  ASSERT_TRUE(reply && reply->ok) << (reply ? reply->body : "no reply");
  EXPECT_EQ(GhJson::parse(reply->body)["state"], "MERGED");
  auto ws = store::load_workspace(data, repo.string(), "w1");
  ASSERT_TRUE(ws && ws->merged);
  EXPECT_EQ(ws->merged->pr, 7u);
  // The archive was started, and still runs.
  EXPECT_TRUE(testing::eventually([&] { return held.archives == 1; }));
}

TEST_F(GithubCommandsTest, PullRequestWorkRefusesBeforeItChangesAnything) {
  // A second worktree with nothing over its base, and a project with no remote.
  testing::worktree_add(repo, projects / "calm", "lumo/calm");
  store::save_workspace(data, testing::worktree_record(repo, "w2", "calm", projects / "calm"));
  const fs::path lone = projects / "lone";
  testing::init_project(lone);
  testing::worktree_add(lone, projects / "lone-w", "lumo/lone");
  store::save_workspace(data, testing::worktree_record(lone, "w3", "lone", projects / "lone-w"));
  // Uncommitted work, so that the count of commits further down would show it if the refusal came
  // too late.
  testing::write_text(projects / "lone-w" / "x.txt", "x\n");

  // Every case sends the same otherwise valid request, so the folder and the id alone decide which
  // refusal comes back.
  auto create = [&](const fs::path& folder, const std::string& id) {
    return error("pr_create", GhJson{{"folder", folder.string()},
                                   {"id", id},
                                   {"title", "T"},
                                   {"body", ""},
                                   {"draft", false},
                                   {"commitMessage", ""}});
  };
  // Records the root folder as a workspace. The id "main" is then found and refused for what it
  // is, where an unknown id gives "no such workspace".
  workspace::ensure_root_workspace(git, data, repo.string());
  EXPECT_EQ(create(repo, "main"), "create a workspace first — the root folder has no Lumo branch");
  EXPECT_EQ(create(repo, "nope"), "no such workspace");
  // An id that climbs out of the store's folder, or one of 100000 characters, gets the same answer
  // as one that merely does not exist.
  EXPECT_EQ(create(repo, "../w1"), "no such workspace");
  EXPECT_EQ(create(repo, std::string(100000, 'a')), "no such workspace");
  EXPECT_EQ(create(lone, "w3"), "this repository has no origin remote");
  EXPECT_EQ(create(repo, "w2"), "Nothing to put in a pull request yet — this workspace has no changes from main.");
  EXPECT_TRUE(calls().empty());
  // Nothing was committed in the project without a remote, nor pushed from the calm one.
  EXPECT_EQ(testing::fixture_git(lone, {"rev-list", "--count", "lumo/lone"}), "1\n");
  // An empty listing means the branch never reached the remote.
  EXPECT_EQ(testing::fixture_git(remote, {"branch", "--list", "lumo/calm"}), "");

  // Without a remote: no status and no remarks, and the client is never asked.
  EXPECT_TRUE(value("pr_status", GhJson{{"folder", lone.string()}, {"id", "w3"}}).is_null());
  EXPECT_EQ(value("pr_comments", GhJson{{"folder", lone.string()}, {"id", "w3"}, {"number", 1}}), GhJson::array());
  // With no remote the check names no offending commits and wants no other author, so it gives the
  // page nothing to ask about.
  EXPECT_EQ(value("pr_precheck", GhJson{{"folder", lone.string()}, {"id", "w3"}}),
            (GhJson{{"offending", GhJson::array()}, {"want", nullptr}}));
  EXPECT_TRUE(calls().empty());

  // A refused merge is the client's own text.
  rules(GhJson::array({GhJson{{"args", {"pr", "merge"}}, {"stderr", "Pull request is not mergeable\n"}, {"exit", 1}}}));
  // The text loses its closing newline and is otherwise passed on unchanged.
  EXPECT_EQ(error("pr_merge", GhJson{{"folder", repo.string()}, {"id", "w1"}, {"number", 7}, {"method", "rebase"}}),
            "Pull request is not mergeable");
  std::vector<std::string> merge = calls().back()["args"];
  // "rebase" becomes the flag of that name, just as "fast" becomes --squash in the test above.
  EXPECT_EQ(merge.back(), "--rebase");
}

TEST_F(GithubCommandsTest, ReadsTheClientsStateListsAndAddresses) {
  rules(GhJson::array({
      GhJson{{"args", {"--version"}}, {"stdout", "gh version 2.40.0 (2023-12-01)\nhttps://x\n"}},
      GhJson{{"args", {"api", "user"}}, {"stdout", "123\toctocat\n"}},
      GhJson{{"args", {"pr", "list"}},
           {"json", GhJson::array({GhJson{{"number", 3}, {"title", "T"}, {"body", "B"}, {"url", "U"}, {"headRefName", ""}}})}},
      GhJson{{"args", {"issue", "view", "9"}}, {"json", GhJson{{"number", 9}, {"title", "Bug"}, {"body", ""}, {"url", "I"}}}},
  }));
  GhJson status = value("github_status", GhJson::object());
  EXPECT_EQ(status, (GhJson{{"installed", true},
                            {"authed", true},
                            {"user", "octocat"},
                            {"version", "gh version 2.40.0 (2023-12-01)"},
                            {"install_command", "sudo apt install gh"},
                            {"login_command", "gh auth login"},
                            {"noreply", "123+octocat@users.noreply.github.com"},
                            {"private_email", true},
                            {"lumo_credit", true}}));
  // Asking for the status also writes the login into the settings.
  EXPECT_EQ(data.read_config()["github_login"], "octocat");

  GhJson prs = value("github_items", GhJson{{"folder", repo.string()}, {"kind", "prs"}, {"query", " fix "}});
  // The empty headRefName comes back as a null branch, and `repo`, which the listing does not
  // give, as null too.
  EXPECT_EQ(prs, GhJson::array({GhJson{{"kind", "pr"},
                                   {"number", 3},
                                   {"title", "T"},
                                   {"body", "B"},
                                   {"url", "U"},
                                   {"branch", nullptr},
                                   {"repo", nullptr}}}));
  std::vector<std::string> list = calls().back()["args"];
  // The query is trimmed before it becomes the search text.
  EXPECT_EQ(std::vector<std::string>(list.end() - 2, list.end()), (std::vector<std::string>{"--search", "fix"}));

  EXPECT_EQ(error("github_items", GhJson{{"folder", repo.string()}, {"kind", "repos"}, {"query", ""}}),
            "unknown kind repos");
  // The parent folder of the projects is no repository itself; that gives an empty list and not an
  // error.
  EXPECT_EQ(value("github_items", GhJson{{"folder", projects.path().string()}, {"kind", "branches"}, {"query", ""}}),
            GhJson::array());
  // Branch names are matched without regard to case, and main is listed once although both the
  // project and its remote have it.
  GhJson branches = value("github_items", GhJson{{"folder", repo.string()}, {"kind", "branches"}, {"query", "MAI"}});
  ASSERT_EQ(branches.size(), 1u);
  EXPECT_EQ(branches[0]["title"], "main");

  std::size_t before = calls().size();
  GhJson repo_item = value("github_resolve_url", GhJson{{"url", "https://github.com/o/r"}});
  EXPECT_EQ(repo_item["kind"], "repo");
  EXPECT_EQ(repo_item["url"], "https://github.com/o/r");
  // The address of a repository says everything needed, so the client is not run. An issue's title
  // is not in its address, so the next one does ask the client.
  EXPECT_EQ(calls().size(), before);
  EXPECT_EQ(value("github_resolve_url", GhJson{{"url", "https://github.com/o/r/issues/9"}})["title"], "Bug");
  EXPECT_EQ(error("github_resolve_url", GhJson{{"url", "https://gitlab.com/o/r"}}), "not a GitHub URL or owner/repo");

  // A folder that holds anything is never cloned over.
  fs::create_directories(projects / "r");
  testing::write_text(projects / "r" / "notes.txt", "mine\n");
  // "o/r" would be cloned into a folder "r" under the parent, which is the folder just filled.
  EXPECT_EQ(error("github_clone", GhJson{{"repo", "o/r"}, {"parent", projects.path().string()}}),
            (projects / "r").string() + " already exists");
}

// A failed run is told in the client's own words wherever it printed them, and in a sentence of
// Lumo's when it printed none: never as an empty error.
TEST_F(GithubCommandsTest, AFailedRunIsToldInTheClientsWordsOrSaysItSaidNothing) {
  struct Case {
    const char* name;
    GhJson rule;
    std::string error;
  };
  // The error output wins over the normal output when both have text, and either is trimmed. Error
  // output of blanks alone counts as none, which is how the last case comes to the sentence with
  // the exit code.
  const Case cases[] = {
      {"its error output",
       {{"stderr", "  HTTP 502: Bad Gateway\n"}, {"stdout", "partial"}, {"exit", 1}},
       "HTTP 502: Bad Gateway"},
      {"only its output",
       {{"stdout", "issues are disabled for o/r\n"}, {"exit", 1}},
       "issues are disabled for o/r"},
      {"nothing",
       {{"stderr", " \n"}, {"exit", 4}},
       "GitHub CLI (gh) failed without saying why (exit code: 4)"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    // The table is constant and its rules name no command, so each case works on a copy and adds
    // the args there.
    GhJson rule = test.rule;
    rule["args"] = {"issue", "list"};
    rules(GhJson::array({rule}));
    EXPECT_EQ(error("github_items", GhJson{{"folder", repo.string()}, {"kind", "issues"}, {"query", ""}}),
              test.error);
  }
}

TEST_F(GithubCommandsTest, ClonesThroughGitIntoANewOrEmptyFolderOnly) {
  // With no client to be found, a clone that works must have been made by git itself.
  gh_on_path = false;
  // GitHub's addresses lead to the local bare remote: git rewrites them, so nothing leaves the machine.
  testing::TempDir config;
  testing::write_text(config / "gitconfig",
                      "[url \"file://" + projects.path().string() + "/\"]\n\tinsteadOf = https://github.com/o/\n");
  ::setenv("GIT_CONFIG_GLOBAL", (config / "gitconfig").c_str(), 1);
  testing::TempDir into;

  // The kind goes with Lumo's own refusals that the page tells apart; the others have none.
  struct Case {
    GhJson args;
    std::string error;
    std::string kind;
  };
  // The first two are refused while the arguments are read, the third for its empty parent. The
  // rest are names that would read as an option, climb out of the folder, hold shell characters or
  // belong to another host. A case without a third value expects no kind.
  const Case cases[] = {
      {{{"parent", into.path().string()}},
       "invalid args `repo` for command `github_clone`: command github_clone missing required key repo"},
      {{{"repo", 5}, {"parent", into.path().string()}},
       "invalid args `repo` for command `github_clone`: invalid type: integer `5`, expected a string"},
      {{{"repo", "o/remote"}, {"parent", ""}}, "choose the folder to clone into"},
      {{{"repo", "-o/remote"}, {"parent", into.path().string()}}, "not a GitHub URL or owner/repo", "invalid_input"},
      {{{"repo", "o/--upload-pack=touch"}, {"parent", into.path().string()}}, "not a GitHub URL or owner/repo", "invalid_input"},
      {{{"repo", "o/.."}, {"parent", into.path().string()}}, "not a GitHub URL or owner/repo", "invalid_input"},
      {{{"repo", "https://github.com/o/../x"}, {"parent", into.path().string()}}, "not a GitHub URL or owner/repo", "invalid_input"},
      {{{"repo", "o/re$(id)"}, {"parent", into.path().string()}}, "not a GitHub URL or owner/repo", "invalid_input"},
      {{{"repo", "https://gitlab.com/o/remote"}, {"parent", into.path().string()}}, "not a GitHub URL or owner/repo", "invalid_input"},
  };
  for (const auto& c : cases) {
    const GhJson frame = invoke("github_clone", c.args);
    EXPECT_EQ(frame.value("error", std::string()), c.error) << c.args.dump();
    // A missing kind reads as an empty string, so this also checks that the first three refusals
    // carry none.
    EXPECT_EQ(frame.value("kind", std::string()), c.kind) << c.args.dump();
  }
  // None of the refused requests left even an empty folder behind.
  EXPECT_TRUE(fs::is_empty(into.path()));

  // The spaces around the address and the ".git" at its end do not reach the folder's name: the
  // clone lands in "remote".
  EXPECT_EQ(value("github_clone", GhJson{{"repo", " https://github.com/o/remote.git "}, {"parent", into.path().string()}}),
            (into / "remote").string());
  EXPECT_EQ(testing::fixture_git(into / "remote", {"log", "-1", "--format=%s"}), "first\n");
  const GhJson taken = invoke("github_clone", GhJson{{"repo", "o/remote"}, {"parent", into.path().string()}});
  EXPECT_EQ(taken.value("error", std::string()), (into / "remote").string() + " already exists");
  EXPECT_EQ(taken.value("kind", std::string()), "already_exists");

  // An empty folder of the repository's name takes the clone.
  testing::TempDir other;
  fs::create_directory(other / "remote");
  EXPECT_EQ(value("github_clone", GhJson{{"repo", "git@github.com:o/remote.git"}, {"parent", other.path().string()}}),
            (other / "remote").string());
  EXPECT_TRUE(fs::exists(other / "remote" / ".git"));
  ::unsetenv("GIT_CONFIG_GLOBAL");
}

// A clone that git never finishes (a server that takes the connection and never answers) is
// ended at its limit; git dies before it can tidy up, so Lumo removes the half-made repository:
// the next try must not fail with "already exists". An empty folder it was given stays, empty.
TEST_F(GithubCommandsTest, AClonePastItsLimitLeavesNoHalfMadeRepository) {
  gh_on_path = false;
  // A listening socket that nobody accepts from: the kernel completes the connection by itself, so
  // git gets through, sends its request and waits for an answer that never comes.
  const int server = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(server, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  // The port is still zero here, which lets the system choose a free one; getsockname then reads
  // it back for the rewrite rule.
  ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(::listen(server, 8), 0);
  ASSERT_EQ(::getsockname(server, reinterpret_cast<sockaddr*>(&address), &length), 0);
  testing::TempDir config;
  testing::write_text(config / "gitconfig",
                      "[url \"http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) +
                          "/\"]\n\tinsteadOf = https://github.com/o/\n");
  ::setenv("GIT_CONFIG_GLOBAL", (config / "gitconfig").c_str(), 1);
  // This runner counts on the system's clock, since git really hangs here. Its two-second network
  // limit keeps each of the two clones short.
  workspace::GitRunner limited{base::Clock::system(), log, {.network_limit = std::chrono::seconds(2)}};
  github.emplace(
      data, limited, nullptr, clock, log,
      workspace::GithubCli::Options{.context = &gh_lookups, .limit_clock = &base::Clock::system()});

  testing::TempDir into;
  testing::TempDir given;
  fs::create_directory(given / "remote");
  // The first parent has no "remote" folder, so the clone makes it; the second already holds an
  // empty one. The cleanup has to treat them differently.
  for (const fs::path& parent : {into.path(), given.path()}) {
    const GhJson frame = invoke("github_clone", GhJson{{"repo", "o/remote"}, {"parent", parent.string()}});
    EXPECT_NE(frame.value("error", std::string()).find("git clone didn't finish within"), std::string::npos)
        << frame.dump();
  }
  // What the clone made goes away altogether, while the folder that was there before is only
  // emptied.
  EXPECT_FALSE(fs::exists(into / "remote"));
  EXPECT_TRUE(fs::is_directory(given / "remote"));
  EXPECT_TRUE(fs::is_empty(given / "remote"));
  ::unsetenv("GIT_CONFIG_GLOBAL");
  ::close(server);
}

TEST_F(GithubCommandsTest, WithoutTheClient) {
  gh_on_path = false;
  GhJson status = value("github_status", GhJson::object());
  EXPECT_EQ(status["installed"], false);
  EXPECT_TRUE(status["version"].is_null());
  EXPECT_TRUE(status["user"].is_null());
  EXPECT_EQ(error("github_items", GhJson{{"folder", repo.string()}, {"kind", "prs"}, {"query", ""}}),
            "GitHub CLI (gh) is not installed");
  EXPECT_EQ(error("pr_status", ws_args()), "GitHub CLI (gh) is not installed");
  // The refusal carries a kind beside its text, so the page can recognise a missing client without
  // comparing sentences.
  EXPECT_EQ(invoke("pr_status", ws_args())["kind"], "not_installed");

  // A pull request asked for without the client commits and pushes nothing.
  testing::write_text(tree / "new.txt", "work\n");
  const std::string head = testing::fixture_git(tree, {"rev-parse", "HEAD"});
  GhJson create = ws_args();
  create.update(GhJson{{"title", "T"}, {"body", ""}, {"draft", false}, {"commitMessage", ""}});
  EXPECT_EQ(error("pr_create", create), "GitHub CLI (gh) is not installed");
  EXPECT_EQ(invoke("pr_create", create)["kind"], "not_installed");
  // The same commit as before, the file still untracked and no branch on the remote: the missing
  // client is noticed before the first step that changes something.
  EXPECT_EQ(testing::fixture_git(tree, {"rev-parse", "HEAD"}), head);
  EXPECT_EQ(testing::fixture_git(tree, {"status", "--porcelain"}), "?? new.txt\n");
  EXPECT_EQ(testing::fixture_git(remote, {"branch", "--list", "lumo/nile"}), "");
}

TEST_F(GithubCommandsTest, PromptsFromWhatTheFrontEndHolds) {
  GhJson item = {{"kind", "issue"}, {"number", 4}, {"title", "Crash"}, {"body", "  trace  "}, {"url", "u"}};
  // The body is trimmed and set off by a blank line under the address.
  EXPECT_EQ(value("github_prompt_for", GhJson{{"item", item}}), "Fix issue #4: Crash\nu\n\ntrace");
  // An item may also come as an array, its values in the order kind, number, title, body, url,
  // branch, repo. With a null number and empty texts only the title is left to name the work.
  EXPECT_EQ(value("github_prompt_for",
                  GhJson{{"item", GhJson::array({"pr", nullptr, "Tidy", "", "", nullptr, nullptr})}}),
            "Work on Tidy");
  GhJson comments = GhJson::array({GhJson{{"author", "bob"}, {"kind", "line"}, {"state", ""}, {"path", "docs/guide.md"},
                                    {"line", 12}, {"body", "Rename this\nplease"}, {"at", "t"}, {"url", "u"}},
                               GhJson{{"author", "amy"}, {"kind", "review"}, {"state", "CHANGES_REQUESTED"},
                                    {"body", ""}, {"at", "t"}, {"url", "u"}}});
  // A remark on a line is placed as path:line, and its line breaks become spaces so that it stays
  // one list entry. A review without a path shows its state instead, CHANGES_REQUESTED turning
  // into "changes requested".
  EXPECT_EQ(value("pr_comments_prompt", GhJson{{"number", 5}, {"comments", comments}}),
            "Address these review comments on PR #5, then summarise what you changed:\n"
            "- docs/guide.md:12 (bob): Rename this please\n"
            "- [changes requested] (amy): \n");
  // No remarks still give the opening line, not an error.
  EXPECT_EQ(value("pr_comments_prompt", GhJson{{"number", 5}, {"comments", GhJson::array()}}),
            "Address these review comments on PR #5, then summarise what you changed:\n");
}

TEST_F(GithubCommandsTest, BadArgumentsAreRefusedWithTheDispatchersTexts) {
  // 1 << 20 is 1048576 characters, far longer than any real id or folder.
  const std::string huge(1 << 20, 'x');
  // Most cases name a folder "f" that does not exist, yet the error is about the argument, so
  // arguments are checked before the workspace is looked up. Column 35 in the item's case is the
  // closing brace of {"kind":"pr","title":"t","url":"u"}, where the reader finds that the body
  // never came.
  struct Case {
    const char* command;
    GhJson args;
    std::string error;
  } cases[] = {
      {"pr_status", GhJson{{"id", "w1"}}, "invalid args `folder` for command `pr_status`: command pr_status missing required key folder"},
      {"pr_status", GhJson{{"folder", 5}, {"id", "w1"}},
       "invalid args `folder` for command `pr_status`: invalid type: integer `5`, expected a string"},
      {"pr_comments", GhJson{{"folder", "f"}, {"id", "w1"}, {"number", -1}},
       "invalid args `number` for command `pr_comments`: invalid value: integer `-1`, expected u64"},
      {"pr_merge", GhJson{{"folder", "f"}, {"id", "w1"}, {"number", 1.5}, {"method", "squash"}},
       "invalid args `number` for command `pr_merge`: invalid type: floating point `1.5`, expected u64"},
      {"pr_create", GhJson{{"folder", "f"}, {"id", "w1"}, {"title", "t"}, {"body", "b"}, {"draft", "yes"}, {"commitMessage", ""}},
       "invalid args `draft` for command `pr_create`: invalid type: string \"yes\", expected a boolean"},
      {"github_items", GhJson{{"folder", "f"}, {"kind", "prs"}},
       "invalid args `query` for command `github_items`: command github_items missing required key query"},
      {"github_prompt_for", GhJson{{"item", GhJson{{"kind", "pr"}, {"title", "t"}, {"url", "u"}}}},
       "invalid args `item` for command `github_prompt_for`: missing field \"body\" at line 1, column 35"},
      {"pr_comments_prompt", GhJson{{"number", 1}, {"comments", "none"}},
       "invalid args `comments` for command `pr_comments_prompt`: invalid type: string \"none\", expected a sequence"},
      {"pr_status", GhJson{{"folder", repo.string()}, {"id", "../../etc"}}, "no such workspace"},
      {"pr_draft", GhJson{{"folder", repo.string()}, {"id", huge}}, "no such workspace"},
      {"pr_rewrite_authors", GhJson{{"folder", huge}, {"id", "w1"}}, "no such workspace"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(error(c.command, c.args), c.error) << c.command << " " << c.args.dump().substr(0, 200);
  EXPECT_TRUE(calls().empty());
}

}  // namespace
}  // namespace lumo::commands

namespace lumo::commands {
namespace {

// An agent that answers the draft turn with a set reply and records the prompt.
class ScriptedDraftAgent final : public workspace::PrDraftAgent {
 public:
  // Keeps the prompt even when `reply` is unset, so a test can look at what was asked whatever the
  // answer.
  std::optional<std::string> run_turn(std::string_view, std::string prompt) override {
    prompts.push_back(std::move(prompt));
    return reply;
  }
  std::optional<std::string> active_chat_title(std::string_view) override { return title; }

  std::optional<std::string> reply;
  std::optional<std::string> title;
  std::vector<std::string> prompts;
};

TEST_F(GithubCommandsTest, DraftsFromTheAgentOrFromTheFactsAlone) {
  testing::write_text(tree / "feature.txt", "new\n");
  // No agent: the workspace's name and the diff stat.
  GhJson plain = value("pr_draft", ws_args());
  // With no chat to take a title from, the workspace's name serves as title, commit message and
  // summary.
  EXPECT_EQ(plain["title"], "nile");
  EXPECT_EQ(plain["commit_message"], "nile");
  EXPECT_TRUE(plain["body"].get<std::string>().starts_with("## Summary\n\nnile\n\n```\n")) << plain["body"];
  EXPECT_EQ(plain["drafted"], false);

  ScriptedDraftAgent agent;
  agent.title = "Fix the login";
  // A fenced answer with one usable field: the title is blank and the commit message is a number.
  // Both fall back to the chat's title, the body is kept, and the draft still counts as the
  // agent's.
  agent.reply = "```json\n{\"title\": \"  \", \"body\": \"Why and what\", \"commit_message\": 3}\n```";
  stand_ins.pr_draft_agent = &agent;
  GhJson drafted = value("pr_draft", ws_args());
  EXPECT_EQ(drafted, (GhJson{{"title", "Fix the login"},
                             {"body", "Why and what"},
                             {"commit_message", "Fix the login"},
                             {"drafted", true}}));
  ASSERT_EQ(agent.prompts.size(), 1u);
  EXPECT_TRUE(agent.prompts[0].starts_with("[Lumo internal] Draft a pull request for the work in this workspace "
                                           "(branch lumo/nile → main)."))
      << agent.prompts[0];
  // The file was never added to git, so its text has to be put into the prompt separately from the
  // diff.
  EXPECT_NE(agent.prompts[0].find("--- new file feature.txt\nnew\n"), std::string::npos) << agent.prompts[0];
}

// The open items of a project are listed once a minute at most, pull requests first; a kind whose
// listing fails adds nothing and the answer is kept all the same.
TEST_F(GithubCommandsTest, TheItemsListIsKeptForAMinute) {
  // The first listing of issues fails and later ones succeed, so "issue9" can appear only after
  // the list has been fetched again.
  rules(GhJson::array({
      GhJson{{"args", {"pr", "list"}}, {"json", GhJson::array({GhJson{{"number", 3}, {"title", "P"}, {"body", ""}, {"url", "U"}, {"headRefName", "b"}}})}},
      GhJson{{"args", {"issue", "list"}}, {"stderr", "HTTP 502"}, {"exit", 1}, {"times", 1}},
      GhJson{{"args", {"issue", "list"}}, {"json", GhJson::array({GhJson{{"number", 9}, {"title", "I"}, {"body", ""}, {"url", "V"}}})}},
  }));
  // Joins kind and number, so that one comparison checks both the items and their order: "pr3",
  // "issue9".
  auto kinds = [](const std::vector<records::GhItem>& items) {
    std::vector<std::string> list;
    for (const records::GhItem& item : items) list.push_back(item.kind + std::to_string(item.number.value_or(0)));
    return list;
  };
  EXPECT_EQ(kinds(github->github_items_list(repo)), (std::vector<std::string>{"pr3"}));
  clock.advance(std::chrono::seconds(59));
  EXPECT_EQ(kinds(github->github_items_list(repo)), (std::vector<std::string>{"pr3"}));
  // One run for each kind, both from the first listing. At 59 seconds the kept answer is used,
  // although half of it had failed.
  EXPECT_EQ(calls().size(), 2u);
  clock.advance(std::chrono::seconds(1));
  EXPECT_EQ(kinds(github->github_items_list(repo)), (std::vector<std::string>{"pr3", "issue9"}));
  // At 60 seconds exactly the answer is too old. Both kinds are asked again, two more runs, and
  // this time the issues come too.
  EXPECT_EQ(calls().size(), 4u);
}

}  // namespace
}  // namespace lumo::commands
