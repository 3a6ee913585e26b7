// The router's card of a candidate chat, from chats stored in a temp HOME and a real git repo.
#include "voice/routing/RouterChatSummary.h"

#include "RoutingHome.h"
#include "ToolRun.h"
#include "base/Text.h"
#include "workspace/GitRunner.h"

namespace lumo::voice::routing {
namespace {

constexpr std::uint64_t kMinuteMs = 60'000;

class RouterChatSummaryTest : public RoutingHome {
 protected:
  // Builds the candidate by hand instead of through router_candidate_chats, so each test picks its
  // name, age and reason freely. An empty branch makes it a root chat. The branch is tested for
  // that before it is moved into the candidate, since a moved-from string can no longer be relied
  // on.
  RouteCandidate candidate(const std::string& folder, const records::Session& s, std::string name,
                           std::uint64_t last_activity, live::RouterChat::Reason reason = live::RouterChat::Reason::Recent,
                           std::string branch = "") {
    snapshot::RouteCandidate c{folder, "app", s.id, s.title, "claude", branch.empty() ? "root" : "feature", "", s.status};
    c.branch = std::move(branch);
    return {std::move(name), std::move(c), last_activity, reason};
  }
  // The author and committer come from the environment, so commits work on a machine with no git
  // identity set. A failing command marks the test as failed but does not stop it. The output is
  // trimmed so that a hash from rev-parse can be stored as a base commit.
  std::string git(const std::string& folder, std::vector<std::string> args) {
    args.insert(args.begin(), {"git", "-C", folder});
    auto out = lumo::testing::run_tool(args, {"GIT_AUTHOR_NAME=t", "GIT_AUTHOR_EMAIL=t@t", "GIT_COMMITTER_NAME=t",
                                              "GIT_COMMITTER_EMAIL=t@t"});
    EXPECT_TRUE(out.ok()) << out.err;
    return std::string(base::trim(out.out));
  }
  void commit_file(const std::string& folder, const std::string& path) {
    // Appending means that a second commit of the same path has something new in it. Writing the
    // same contents again would leave git with nothing to commit.
    std::ofstream(std::filesystem::path(folder) / path, std::ios::app) << "x\n";
    git(folder, {"add", path});
    git(folder, {"commit", "-q", "-m", "change " + path});
  }
  std::uint64_t now() const { return clock.now_unix_ms(); }

  // Uses the log inherited from the fixture, which exists by then because base classes are
  // constructed first.
  workspace::GitRunner runner{base::Clock::system(), log};
};

TEST_F(RouterChatSummaryTest, GoneChatIsOneLine) {
  const std::string app = project("app");
  const records::Session s = chat(app, {.title = "Fix login"});
  // The chat's folder stays and the candidate still holds its title, so it is the missing record
  // alone that makes the chat count as gone.
  std::filesystem::remove(chat_folder(app, s) / "session.json");
  EXPECT_EQ(router_chat_summary(data, runner, candidate(app, s, "app/root", 0), now()), "app/root: (gone)");
}

TEST_F(RouterChatSummaryTest, CardOfARootChatWithoutNotes) {
  const std::string app = project("app");
  records::Session s = chat(app, {.title = "Fix   the\nlogin page"});
  // This changes the stored record and not the local copy in s. The text can reach the card only
  // if the summary loads the record again.
  store::update_session(data, app, s.id, [](records::Session& r) {
    r.about = "  the login form  ";
    return store::Save::Yes;
  });
  // A task is labelled by its title or else its content, and the entry with neither is left out. A
  // done task gets the tick, the one in progress gets the arrow, and a task without a status is
  // shown bare.
  write_file(app, s, "tasks.json",
             Json{{"tasks", Json::array({Json{{"title", "Plan"}, {"status", "done"}}, Json{{"id", 2}},
                                         Json{{"content", "Build"}, {"status", "in_progress"}}, Json{{"title", "Test"}}})}}
                 .dump());
  // Of the four requests, the last three are shown with their replies and the first has a line of
  // its own. The fourth has no answer yet, which gives "(none)".
  write_file(app, s, "transcript.jsonl",
             line("user", "first ask") + line("agent", "first reply") + line("user", "second ask") +
                 line("agent", "second reply") + line("user", "third ask") + line("agent", "third reply") +
                 line("user", "fourth ask"));
  const std::string card = router_chat_summary(
      data, runner, candidate(app, s, "app/root", now() - 5 * kMinuteMs, live::RouterChat::Reason::Viewed),
      now());
  // Runs of white space in the title, line breaks included, shrink to one space so that the
  // heading stays on one line. The empty branch is shown as a dash.
  EXPECT_EQ(card,
            "app/root: project app, workspace root, branch -, agent claude, title \"Fix the login page\", status idle, "
            "last activity 5 min ago, ON SCREEN\n"
            "About: the login form\n"
            "Tasks: Plan \u2713; Build \u2190 now; Test\n"
            "First request: first ask\n"
            "Request: second ask\nAgent's final reply: second reply\n"
            "Request: third ask\nAgent's final reply: third reply\n"
            "Request: fourth ask\nAgent's final reply: (none)");

  // The same list bare gives the same line.
  write_file(app, s, "tasks.json",
             Json::array({Json{{"title", "Plan"}, {"status", "done"}}, Json{{"content", "Build"}, {"status", "in_progress"}},
                          Json{{"title", "Test"}}})
                 .dump());
  EXPECT_EQ(
      router_chat_summary(
          data, runner,
          candidate(app, s, "app/root", now() - 5 * kMinuteMs, live::RouterChat::Reason::Viewed), now()),
      card);
}

TEST_F(RouterChatSummaryTest, ALongTranscriptsFirstRequestComesFromItsStart) {
  const std::string app = project("app");
  const records::Session s = chat(app, {.title = "Long"});
  // The loop below grows the transcript past 300,000 bytes, more than the 262,144 of the last 256
  // KiB, so this first line lies outside the part read for the latest exchanges.
  std::string transcript = line("user", "the very first ask") + line("agent", "done");
  while (transcript.size() < 300'000) transcript += line("user", std::string(1000, 'u')) + line("agent", "ok");
  transcript += line("user", "the last ask") + line("agent", "the last reply");
  write_file(app, s, "transcript.jsonl", transcript);
  const std::string card = router_chat_summary(data, runner, candidate(app, s, "app/root", 0), now());
  EXPECT_NE(card.find("\nFirst request: the very first ask\n"), std::string::npos);
  EXPECT_TRUE(card.ends_with("\nRequest: the last ask\nAgent's final reply: the last reply")) << card.substr(card.size() - 200);
  // The label "First request: " is 15 characters long, so starting 20 characters on lands inside
  // the first ask and skips that occurrence. A hit would mean that the text was repeated among the
  // exchanges.
  EXPECT_EQ(card.find("the very first ask", card.find("First request") + 20), std::string::npos)
      << "the first exchange is outside the last 256 KiB";
}

// With notes present, the card has neither the first request nor the request and reply pairs. The
// latest request still appears, on the line for the running work.
TEST_F(RouterChatSummaryTest, NotesReplaceTheExchangesAndARunningChatShowsItsRequest) {
  const std::string app = project("app");
  const records::Session s = chat(app, {.title = "Fix login", .status = "running"});
  write_file(app, s, "transcript.jsonl", line("user", "make it faster") + line("agent", "on it"));
  // The blank lines and spaces around the notes are trimmed, while the line break between the two
  // notes is kept. The activity of 90,000 ms below is rounded down to 1 min.
  write_file(app, s, "memory.md", "\n  SUMMARY: login works.\n- a note\n\n");
  EXPECT_EQ(router_chat_summary(data, runner,
                                candidate(app, s, "app/root#2", now() - 90'000, live::RouterChat::Reason::Pinned), now()),
            "app/root#2: project app, workspace root, branch -, agent claude, title \"Fix login\", status running, "
            "last activity 1 min ago, PINNED\n"
            "Working on: \"make it faster\" for 1 min\n"
            "Lumo notes:\nSUMMARY: login works.\n- a note");
}

TEST_F(RouterChatSummaryTest, ChangedFilesFromGitKeptForTwoMinutes) {
  const std::string app = project("app");
  git(app, {"init", "-q", "-b", "main"});
  commit_file(app, "base.txt");
  const std::string base_commit = git(app, {"rev-parse", "HEAD"});
  git(app, {"checkout", "-q", "-b", "lumo/feature"});
  commit_file(app, "a.txt");
  commit_file(app, "b.txt");
  commit_file(app, "a.txt");
  // With a.txt and b.txt this makes 22 changed files, more than the card lists. The 15 newest are
  // many19 down to many5.
  for (int i = 0; i < 20; ++i) commit_file(app, "many" + std::to_string(i) + ".txt");
  workspace(app, "ws-feature", "lumo/feature", base_commit);
  const records::Session s = chat(app, {.title = "Feature", .workspace_id = "ws-feature"});
  const RouteCandidate c = candidate(app, s, "app/feature", 0, live::RouterChat::Reason::Recent, "lumo/feature");

  // Cuts the one line out of the card, or gives an empty string when it is missing. The time is an
  // argument, so the test can age the kept list without waiting.
  auto files_line = [&](std::uint64_t at) {
    const std::string card = router_chat_summary(data, runner, c, at);
    const std::size_t start = card.find("Files changed: ");
    return start == std::string::npos ? std::string() : card.substr(start, card.find('\n', start) - start);
  };
  std::string expected = "Files changed: ";
  for (int i = 19; i >= 5; --i) expected += "many" + std::to_string(i) + ".txt" + (i == 5 ? "" : ", ");
  const std::uint64_t first = now();
  EXPECT_EQ(files_line(first), expected) << "newest first, at most 15";
  commit_file(app, "late.txt");
  // The new commit is already in the repository, so an unchanged list can only be the kept one. At
  // exactly 120,000 ms the list is too old and git is asked again.
  EXPECT_EQ(files_line(first + 60'000), expected) << "git is not run again within two minutes";
  // The label takes 15 characters and "late.txt, " takes 10, so the first 25 show that the new
  // file leads the list.
  EXPECT_EQ(files_line(first + 120'000).substr(0, 25), "Files changed: late.txt, ");

  // Few files: each once, newest first.
  git(app, {"checkout", "-q", "-b", "lumo/small", base_commit});
  commit_file(app, "a.txt");
  commit_file(app, "b.txt");
  commit_file(app, "a.txt");
  workspace(app, "ws-small", "lumo/small", base_commit);
  const records::Session small = chat(app, {.title = "Small", .workspace_id = "ws-small"});
  const std::string card = router_chat_summary(
      data, runner, candidate(app, small, "app/small", 0, live::RouterChat::Reason::Recent, "lumo/small"), first);
  // The path a.txt was committed first and last but appears once, placed by its latest commit. The
  // list kept for the other chat is not used for this one.
  EXPECT_NE(card.find("\nFiles changed: a.txt, b.txt"), std::string::npos) << card;
  // A last activity of 0 stands for no known time and is put into words, not counted as an age.
  EXPECT_NE(card.find("last activity unknown"), std::string::npos) << card;
}

}  // namespace
}  // namespace lumo::voice::routing
