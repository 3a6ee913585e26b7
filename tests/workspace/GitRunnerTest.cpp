/*
 * Drives GitRunner against real git and checks both what comes back and what git was given:
 * values, error texts and kinds, arguments, environment, and the processes left behind. The tests
 * on the repository fixture prepare it with fixture_git, so that set-up doesn't depend on the
 * class under test. The missing-git tests build their own runner over a lookup context and search
 * path they control, which lets a machine that has git look like one without it. The time limit is
 * tested on a clock that moves once git's transport has started. The identity tests write settings
 * to a data folder and compare the environment pairs worked out from them.
 */
#include "workspace/GitRunner.h"

#include "Eventually.h"
#include "Matchers.h"
#include "ScopedEnv.h"
#include "TestProgramLookups.h"
#include "WorkspaceFixture.h"
#include "platform/ChildSearchPath.h"
#include "platform/ProcessInfo.h"
#include "platform/ProgramSearch.h"
#include "workspace/GitIdentity.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <charconv>
#include <chrono>
#include <thread>

namespace lumo::workspace {
namespace {

using lumo::testing::CaptureLogger;
using lumo::testing::commit_all;
using lumo::testing::FailsWith;
using lumo::testing::fixture_git;
using lumo::testing::HasValue;
using lumo::testing::make_executable;
using lumo::testing::read_text;
using lumo::testing::TempDir;
using lumo::testing::write_text;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
namespace fs = std::filesystem;

using GitRunnerTest = lumo::testing::RepoTest;

// The same commands go through all three forms, so a difference in the result comes from the form
// alone: run_git trims the answer, the other two keep its line feed.
TEST_F(GitRunnerTest, TheThreeFormsOfOutputAndOfFailure) {
  // A branch called "abc": rev-parse answers "abc" and a line feed.
  fixture_git(repo, {"checkout", "-q", "-b", "abc"});
  // HEAD has to point at a commit here: on a branch without one, rev-parse can't resolve it and
  // fails.
  commit_all(repo, "first");
  EXPECT_THAT(git.run_git(repo, {"rev-parse", "--abbrev-ref", "HEAD"}), HasValue("abc"));
  EXPECT_THAT(git.run_git_exact(repo, {"rev-parse", "--abbrev-ref", "HEAD"}), HasValue("abc\n"));
  EXPECT_THAT(git.run_git_bytes(repo, {"rev-parse", "--abbrev-ref", "HEAD"}), HasValue("abc\n"));

  // "diff --no-index" exits with 1 and writes its diff on standard output only: run_git makes
  // that its error, the exact forms give git's (empty) standard error.
  write_text(dir / "a", "one\n");
  write_text(dir / "b", "two\n");
  auto diff = git.run_git(dir.path(), {"diff", "--no-index", "--no-color", "a", "b"});
  // An assertion rather than an expectation, because the lines below read error(), which a
  // successful result doesn't have.
  ASSERT_FALSE(diff);
  // Git puts a/ and b/ before the two names, so comparing the files "a" and "b" gives "a/a b/b".
  EXPECT_THAT(diff.error().message(), StartsWith("diff --git a/a b/b"));
  EXPECT_THAT(diff.error().message(), HasSubstr("+two"));
  EXPECT_FALSE(diff.error().message().ends_with('\n'));
  EXPECT_THAT(git.run_git_exact(dir.path(), {"diff", "--no-index", "a", "b"}), FailsWith(""));
  EXPECT_THAT(git.run_git_bytes(dir.path(), {"diff", "--no-index", "a", "b"}), FailsWith(""));

  // Git's own message, trimmed, for a failure it explains.
  EXPECT_THAT(git.run_git(repo, {"rev-parse", "--verify", "no-such-branch"}), FailsWith("fatal: Needed a single revision"));
  EXPECT_THAT(git.run_git_exact(repo, {"rev-parse", "--verify", "no-such-branch"}),
              FailsWith("fatal: Needed a single revision"));
}

// The byte e9 is an accented letter in Latin-1, but before a line feed it is a broken UTF-8
// sequence. run_git_bytes returns the 5 bytes as they are. The text forms put U+FFFD in its place,
// which is EF BF BD in UTF-8, so run_git_exact gives 7 bytes and run_git, which also drops the
// line feed, gives 6.
TEST_F(GitRunnerTest, BytesThatAreNotUtf8) {
  write_text(repo / "latin1.txt", "caf\xe9\n");
  commit_all(repo, "latin-1");
  EXPECT_THAT(git.run_git_bytes(repo, {"show", "HEAD:latin1.txt"}), HasValue("caf\xe9\n"));
  EXPECT_THAT(git.run_git_exact(repo, {"show", "HEAD:latin1.txt"}), HasValue("caf\xEF\xBF\xBD\n"));
  EXPECT_THAT(git.run_git(repo, {"show", "HEAD:latin1.txt"}), HasValue("caf\xEF\xBF\xBD"));
}

TEST_F(GitRunnerTest, EachArgumentReachesGitWhole) {
  // rev-parse --sq-quote writes back its arguments quoted for a shell, one by one.
  auto quoted = git.run_git(repo, {"rev-parse", "--sq-quote", "two words", "it's \"quoted\"", "$HOME", "a;b"});
  // A shell on the way would have split "two words", expanded $HOME and ended the command at the
  // semicolon. The quote in "it's" comes back as '\'': close the quoting, one escaped quote, open
  // it again. Git writes a space before each argument, so the match also shows that run_git trims
  // the front.
  EXPECT_THAT(quoted, HasValue(R"('two words' 'it'\''s "quoted"' '$HOME' 'a;b')"));
}

TEST_F(GitRunnerTest, PromptsOffInputClosedAndNoOptionalLocks) {
  // An alias that starts a shell shows what git and its children get.
  auto env = git.run_git(repo, {"-c", "alias.showenv=!env", "showenv"});
  ASSERT_TRUE(env) << env.error().message();
  EXPECT_THAT(*env, HasSubstr("GIT_TERMINAL_PROMPT=0"));
  EXPECT_THAT(*env, HasSubstr("GCM_INTERACTIVE=never"));
  EXPECT_THAT(*env, HasSubstr("GIT_OPTIONAL_LOCKS=0"));
  // $$ is the pid of the alias's shell, so the link names what that shell has as standard input.
  // With /dev/null there, a program that asks for input reads the end of file at once instead of
  // waiting.
  EXPECT_THAT(git.run_git(repo, {"-c", "alias.stdin=!readlink /proc/$$/fd/0", "stdin"}), HasValue("/dev/null"));

  // git_command carries the prompt settings but neither a folder nor GIT_OPTIONAL_LOCKS.
  platform::ProcCommand command = git.git_command();
  // -c is an option of git itself and has to stand before the subcommand, so it is already in
  // place when a caller adds arguments.
  EXPECT_EQ(command.arguments(), (std::vector<std::string>{"-c", "core.longpaths=true"}));
  EXPECT_FALSE(command.cwd());
  EXPECT_EQ(command.stdin_mode(), platform::Stdio::Null);
  // The whole list is compared, so one more variable on the bare command fails the test,
  // GIT_OPTIONAL_LOCKS included.
  EXPECT_EQ(command.env_changes(),
            (platform::EnvPairs{{"GIT_TERMINAL_PROMPT", "0"}, {"GCM_INTERACTIVE", "never"}}));
}

// The read-only form empties every filter the repository's own config defines, by whatever name
// and through an include too, while a filter of the user's own config still cleans, as the
// user's git does; the plain form runs them all.
TEST_F(GitRunnerTest, TheReadOnlyFormRunsNoFilterOfTheRepositorysOwn) {
  const fs::path marks = dir / "marks";
  const fs::path filter = dir / "filter";
  // Each filter is this script with its own word as argument. It adds the word to `marks` and
  // passes the content on unchanged, so the marks file tells which filters ran while the files'
  // content stays the same.
  make_executable(filter, "#!/bin/sh\necho \"$1\" >> '" + marks.string() + "'\nexec cat\n");
  const std::string program = filter.string();
  // This reaches the git that GitRunner starts. fixture_git sets GIT_CONFIG_GLOBAL to /dev/null
  // for its own commands, so the user's filter doesn't run during set-up.
  lumo::testing::ScopedEnv global("GIT_CONFIG_GLOBAL", (dir / "user.gitconfig").string());
  write_text(dir / "user.gitconfig", "[filter \"user\"]\n\tclean = " + program + " user\n");
  // Git resolves a relative include.path against the folder of the config file that names it, so
  // "extra.cfg" is found here, beside .git/config.
  write_text(repo / ".git" / "extra.cfg", "[filter \"included\"]\n\tclean = " + program + " included\n");
  fixture_git(repo, {"config", "include.path", "extra.cfg"});
  // The equals sign in the name is the hard case: git splits "-c name=value" at the first one, so
  // "-c filter.a=b.clean=" would set filter.a and leave this filter running.
  fixture_git(repo, {"config", "filter.a=b.clean", program + " odd-name"});
  fixture_git(repo, {"config", "filter.plain.clean", program + " plain"});
  // Git stops with an error when a required filter has no command to run. Emptying `clean` alone
  // would therefore make the read-only diff fail, which the assertion on `looked` would catch.
  fixture_git(repo, {"config", "filter.plain.required", "true"});
  // Attributes in .git/info apply without being committed, so the four files are the whole content
  // of the commit.
  write_text(repo / ".git" / "info" / "attributes",
             "odd.txt filter=a=b\nplain.txt filter=plain\nincluded.txt filter=included\nuser.txt filter=user\n");
  for (const char* name : {"odd.txt", "plain.txt", "included.txt", "user.txt"}) write_text(repo / name, "one\n");
  commit_all(repo, "filtered files");
  // The files must differ from the commit, so that diff has to read them and put them through
  // their clean filters.
  for (const char* name : {"odd.txt", "plain.txt", "included.txt", "user.txt"}) write_text(repo / name, "two\n");
  // Staging the files already ran the repository's filters. Their marks have to go, or the check
  // below would find them and blame the read-only diff.
  fs::remove(marks);

  auto looked = git.read_only().run_git(repo, {"diff", "--numstat"});
  ASSERT_TRUE(looked) << looked.error().message();
  // Git may clean a file more than once in one diff; only the user's filter does it.
  const std::string ran = read_text(marks);
  EXPECT_THAT(ran, StartsWith("user\n"));
  for (const char* mark : {"odd-name", "plain", "included"}) EXPECT_THAT(ran, Not(HasSubstr(mark)));
  // Cleared again so that the marks read next come from the plain form; the files still differ
  // from the commit, so the same diff has work to do.
  fs::remove(marks);
  ASSERT_TRUE(git.run_git(repo, {"diff", "--numstat"}));
  for (const char* mark : {"odd-name", "plain", "included", "user"}) EXPECT_THAT(read_text(marks), HasSubstr(mark));
}

TEST_F(GitRunnerTest, FoldersThatAreAndAreNotWorkTrees) {
  // A linked work tree checks out a commit, so the repository needs one before worktree_add.
  commit_all(repo, "first");
  fs::create_directories(repo / "sub");
  lumo::testing::worktree_add(repo, dir / "linked", "side");
  fs::path plain = dir / "plain";
  fs::create_directories(plain);
  fs::path fake = dir / "fake";
  fs::create_directories(fake);
  write_text(fake / ".git", "");  // a .git entry that is no repository

  struct Case {
    fs::path folder;
    bool entry;
    bool work_tree;
    bool toplevel;
  };
  // The columns are has_git_entry, is_git_work_tree and git_toplevel, and the rows keep them
  // apart. "sub" has no entry and isn't counted as a work tree itself, yet git finds the one
  // around it. "fake" has the entry, but git doesn't accept it, so just the first column is true.
  const Case cases[] = {
      {repo, true, true, true},
      {dir / "linked", true, true, true},  // its .git is a file
      {repo / "sub", false, false, true},  // inside a work tree, without an entry of its own
      {plain, false, false, false},
      {fake, true, false, false},
      {dir / "missing", false, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(has_git_entry(c.folder), c.entry) << c.folder;
    EXPECT_EQ(git.is_git_work_tree(c.folder), c.work_tree) << c.folder;
    EXPECT_EQ(git.git_toplevel(c.folder), c.toplevel) << c.folder;
  }
  // Confirms what the "linked" row relies on: a check that took .git for a folder would miss
  // linked work trees.
  EXPECT_TRUE(fs::is_regular_file(dir / "linked" / ".git"));

  // Git in a folder that doesn't exist can't start.
  auto missing = git.run_git(dir / "missing", {"status"});
  ASSERT_FALSE(missing);
  // The "git: " prefix marks a failure to start the program; a message from git itself would begin
  // with "fatal:", as in the first test.
  EXPECT_THAT(missing.error().message(), StartsWith("git: "));
  EXPECT_THAT(missing.error().message(), HasSubstr("No such file or directory"));
}

TEST(GitRunnerMissingGitTest, SaysHowToInstallAndFindsAGitInstalledLater) {
  TempDir dir;
  fs::path bin = dir / "bin";
  fs::create_directories(bin);
  platform::ChildSearchPath search_path(bin.string());
  lumo::testing::FakeClock clock;
  CaptureLogger log;
  // The lambda builds a new context when it is called. The search path is replaced after native()
  // has filled the context in, since native() carries the machine's own path, where the real git
  // is found further down.
  lumo::testing::ProgramLookupsOf lookups{[&] {
    platform::ProgramContext context = platform::ProgramContext::native(nullptr, clock, log);
    context.search_path = search_path.current();
    context.login = platform::LoginEnvironment("/nonexistent/environment", {}, clock);
    return context;
  }};
  // The runner is given the addresses of `lookups` and `search_path`, so both are declared before
  // it and outlive it.
  GitRunner git(clock, log, GitRunner::Options{.context = &lookups, .search_path = &search_path});

  EXPECT_THAT(git.run_git(dir.path(), {"--version"}), FailsWith("git: git wasn't found (not in any folder on PATH)"));
  EXPECT_THAT(git.run_git_bytes(dir.path(), {"--version"}), FailsWith("git: git wasn't found (not in any folder on PATH)"));
  EXPECT_EQ(git.run_git(dir.path(), {"--version"}).error().kind(), base::ErrorKind::GitMissing);
  EXPECT_EQ(git.read_only().run_git(dir.path(), {"--version"}).error().kind(), base::ErrorKind::GitMissing);
  EXPECT_THAT(git.require_git(),
              FailsWith("Lumo needs git for this (checkpoints, Undo, workspaces, Changes and pull requests all use "
                        "git). Install git with your system's package manager (for example: sudo apt install git), "
                        "then try again."));
  // The page offers to install git on this kind, whatever the words.
  EXPECT_EQ(git.require_git().error().kind(), base::ErrorKind::GitMissing);
  git.warn_if_git_missing();
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             "[lumo] git: git isn't installed: checkpoints, Undo, workspaces, Changes and PRs need it"}));
  EXPECT_FALSE(git.git_toplevel(dir.path()));

  // Installed while Lumo runs.
  auto real = platform::find_program("git", platform::ProgramContext::native(nullptr, clock, log).search_path,
                                     platform::SearchRules::posix());
  ASSERT_TRUE(real);
  // From here the only folder on the test's search path holds a git. The runner is the same one
  // that has just failed, so the checks below show that a failed lookup isn't kept for good.
  fs::create_symlink(*real, bin / "git");
  EXPECT_THAT(git.require_git(), lumo::testing::IsOk());
  git.warn_if_git_missing();
  // Still the one line from before: with git found, the second call adds no warning.
  EXPECT_EQ(log.lines().size(), 1u);
  auto version = git.run_git(dir.path(), {"--version"});
  ASSERT_TRUE(version) << version.error().message();
  EXPECT_THAT(*version, StartsWith("git version "));
}

// The wording follows the rules in the lookup context. With SearchRules::windows the same calls as
// in the test above name Git for Windows instead of the system's package manager.
TEST(GitRunnerMissingGitTest, WindowsTextsOnAWindowsBuild) {
  TempDir dir;
  platform::ChildSearchPath search_path("");
  lumo::testing::FakeClock clock;
  CaptureLogger log;
  lumo::testing::ProgramLookupsOf lookups{[&] {
    return platform::ProgramContext{platform::SearchRules::windows(std::nullopt, {}),
                                    platform::EnvVars::of({}),
                                    search_path.current(),
                                    std::nullopt,
                                    platform::LoginEnvironment("/nonexistent/environment", {}, clock),
                                    nullptr,
                                    &clock,
                                    &log};
  }};
  GitRunner git(clock, log, GitRunner::Options{.context = &lookups, .search_path = &search_path});
  EXPECT_THAT(git.require_git(),
              FailsWith("Lumo needs Git for Windows for this (checkpoints, Undo, workspaces, Changes and pull requests "
                        "all use git). Install Git for Windows (or download it from "
                        "https://git-scm.com/download/win), then try again."));
  git.warn_if_git_missing();
  // Looks for the warning among the lines instead of comparing the whole log, so other lines may
  // stand beside it.
  EXPECT_THAT(log.lines(), ::testing::Contains("[lumo] git: Git for Windows isn't installed: checkpoints, Undo, "
                                               "workspaces, Changes and PRs need it"));
}

TEST(GitSubcommandTest, SkipsGlobalOptionsAndTheirValues) {
  struct Case {
    std::vector<std::string> args;
    std::string_view subcommand;
  };
  // Options that take a separate value must swallow it: in "-C fetch status" the word "fetch" is a
  // folder and "status" the subcommand. "--no-pager" takes no value, and "--git-dir=/x/.git"
  // brings its own, so neither may swallow the next word. When nothing follows the options, the
  // answer is empty.
  const Case cases[] = {
      {{"fetch", "origin"}, "fetch"},
      {{"-c", "core.longpaths=true", "-c", "protocol.ext.allow=always", "push"}, "push"},
      {{"-C", "fetch", "status"}, "status"},
      {{"--no-pager", "--git-dir", "/x/.git", "ls-remote"}, "ls-remote"},
      {{"--git-dir=/x/.git", "log"}, "log"},
      {{"-c", "alias.fetch=status"}, ""},
      {{}, ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(git_subcommand(c.args), c.subcommand) << ::testing::PrintToString(c.args);
}

// Time stands still until git's transport has started (it writes its pid), then each wait passes
// at once: the limit runs out only once git really waits on the other side.
class StartGatedClock final : public base::Clock {
 public:
  explicit StartGatedClock(fs::path marker) : m_marker(std::move(marker)) {}
  base::WallTime wall_now() const override { return m_fake.wall_now(); }
  base::MonoTime mono_now() const override { return m_fake.mono_now(); }
  void sleep_for(std::chrono::nanoseconds duration) override {
    std::error_code ec;
    // With the error code, a failed look at the marker counts as "not there yet" instead of
    // throwing out of the runner's wait.
    if (!fs::exists(m_marker, ec)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));  // waiting for git to start, not for time
      return;
    }
    m_fake.sleep_for(duration);
  }
  std::cv_status wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                            base::MonoTime deadline) override {
    return m_fake.wait_until(cv, lock, deadline);
  }

 private:
  fs::path m_marker;
  // Both now functions read this clock, so the real milliseconds slept before the marker appears
  // don't count towards a limit.
  lumo::testing::FakeClock m_fake;
};

TEST_F(GitRunnerTest, ANetworkCommandThatNeverAnswersIsEndedAtItsLimit) {
  // A remote whose transport program starts and then never says anything.
  fs::path pid_file = dir / "transport.pid";
  fs::path transport = dir / "silent-remote";
  // The pid goes to a temporary name first and mv then renames it, so the marker never appears
  // half written. exec keeps the shell's pid, so the number in the file is that of the running
  // sleep.
  make_executable(transport, "#!/bin/sh\necho $$ > '" + pid_file.string() + ".tmp'\nmv '" + pid_file.string() +
                                 ".tmp' '" + pid_file.string() + "'\nexec sleep 600\n");
  StartGatedClock gated(pid_file);
  GitRunner limited(gated, log, GitRunner::Options{.network_limit = std::chrono::minutes(1)});

  auto started = std::chrono::steady_clock::now();
  // ext:: makes git run the given program as its transport, which git refuses by default, hence
  // the -c setting. The limit also has to find "fetch" behind that option.
  auto fetch = limited.run_git(repo, {"-c", "protocol.ext.allow=always", "fetch", "ext::" + transport.string()});
  ASSERT_FALSE(fetch);
  EXPECT_EQ(fetch.error().kind(), base::ErrorKind::TimedOut);
  EXPECT_EQ(fetch.error().message(),
            "git fetch didn't finish within 1 minute, so Lumo stopped it (it may have been waiting for the network "
            "or for a sign-in)");
  // Measured in real time: the minute passes on the fake clock, while a fetch that was left alone
  // would hang for the 600 seconds of the sleep.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));

  // Git's whole process group ended, the transport it started with it.
  std::string text = read_text(pid_file);
  platform::Pid pid = 0;
  std::from_chars(text.data(), text.data() + text.size(), pid);
  // from_chars stops at the line feed and leaves `pid` at 0 when there are no digits, so an empty
  // file ends the test here instead of looking up process 0.
  ASSERT_GT(pid, 0);
  // A process that has been told to end may still be there for a moment, so the check is repeated
  // instead of made once.
  EXPECT_TRUE(lumo::testing::eventually([&] { return !platform::process_identity(pid); }))
      << "git's transport " << pid << " still runs";

  // Other commands have no limit.
  commit_all(repo, "first");
  // The marker exists by now, so sleeps on the gated clock move time on at once; this command runs
  // on the very runner whose fetch was ended.
  EXPECT_TRUE(limited.run_git(repo, {"log", "-1", "--format=%s"}));
}

TEST_F(GitRunnerTest, RunGitCarriesTheUsersIdentity) {
  TempDir home;
  platform::DataFolder data(home.path(), clock, log);
  ASSERT_TRUE(data.write_config_value("github_noreply", "42+octo@users.noreply.github.com"));
  ASSERT_TRUE(data.write_config_value("github_login", "octo"));
  // The identity works with the fixture's plain runner, and `with_identity` points at the
  // identity, so neither needs the other to be built first.
  GitIdentity identity(data, git);
  GitRunner with_identity(clock, log, GitRunner::Options{.identity = &identity});

  write_text(repo / "f", "x\n");
  // The file is just staged here. The commit has to go through `with_identity`, because
  // fixture_git would sign it as "Test".
  fixture_git(repo, {"add", "f"});
  ASSERT_TRUE(with_identity.run_git(repo, {"commit", "-q", "-m", "mine"}));
  // Author and committer are set by separate variables in git, so the format prints both.
  EXPECT_THAT(with_identity.run_git(repo, {"log", "-1", "--format=%an <%ae> %cn <%ce>"}),
              HasValue("octo <42+octo@users.noreply.github.com> octo <42+octo@users.noreply.github.com>"));
  // The exact and byte forms never add it.
  auto env = with_identity.run_git_exact(repo, {"-c", "alias.showenv=!env", "showenv"});
  ASSERT_TRUE(env);
  EXPECT_THAT(*env, ::testing::Not(HasSubstr("GIT_AUTHOR_EMAIL")));
}

TEST(GitIdentityTest, FromTheSettings) {
  TempDir home;
  lumo::testing::FakeClock clock;
  CaptureLogger log;
  platform::DataFolder data(home.path(), clock, log);
  GitRunner git(clock, log);
  struct Case {
    const char* settings;
    platform::EnvPairs identity;
  };
  // The address goes into both email variables and the login into both name variables.
  const platform::EnvPairs full = {{"GIT_AUTHOR_EMAIL", "7+me@users.noreply.github.com"},
                                   {"GIT_COMMITTER_EMAIL", "7+me@users.noreply.github.com"},
                                   {"GIT_AUTHOR_NAME", "me"},
                                   {"GIT_COMMITTER_NAME", "me"}};
  // The address decides: without one, or with an empty one, a login alone gives nothing. A missing
  // github_private_email counts like true, and false turns the identity off. An address without a
  // login still gives the two email variables and leaves the names out.
  const Case cases[] = {
      {R"({})", {}},
      {R"({"github_login": "me"})", {}},
      {R"({"github_noreply": "", "github_login": "me"})", {}},
      {R"({"github_noreply": "7+me@users.noreply.github.com", "github_login": "me"})", full},
      {R"({"github_noreply": "7+me@users.noreply.github.com", "github_login": "me", "github_private_email": true})",
       full},
      {R"({"github_noreply": "7+me@users.noreply.github.com", "github_login": "me", "github_private_email": false})",
       {}},
      {R"({"github_noreply": "7+me@users.noreply.github.com"})",
       {{"GIT_AUTHOR_EMAIL", "7+me@users.noreply.github.com"}, {"GIT_COMMITTER_EMAIL", "7+me@users.noreply.github.com"}}},
  };
  for (const Case& c : cases) {
    write_text(*data.config_file_path(), c.settings);
    // A new object for each row, because an identity keeps its first answer: a shared one would go
    // on giving the first row's empty list.
    GitIdentity identity(data, git);
    EXPECT_EQ(identity.github_identity(), c.identity) << c.settings;
  }

  // Kept once worked out; worked out again on request.
  write_text(*data.config_file_path(), R"({"github_noreply": "7+me@users.noreply.github.com", "github_login": "me"})");
  GitIdentity identity(data, git);
  EXPECT_EQ(identity.github_identity(), full);
  write_text(*data.config_file_path(), R"({"github_private_email": false})");
  EXPECT_EQ(identity.github_identity(), full);
  // This call is the request: it works the identity out again from the file. Its own result isn't
  // needed, since the next line reads what it left behind.
  identity.git_identity_env();
  EXPECT_EQ(identity.github_identity(), platform::EnvPairs{});
}

}  // namespace
}  // namespace lumo::workspace
