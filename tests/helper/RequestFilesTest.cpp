// The request channel on the helper's side: request files as the app reads them, the session
// name, and the wait for the answer with every way it ends.
#include "helper/RequestFiles.h"

#include "HelperTestKit.h"
#include "Matchers.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>

namespace lumo::helper {
namespace {

using lumo::testing::FakeClock;
using lumo::testing::HookClock;
using lumo::testing::list_names;
using lumo::testing::read_text;
using lumo::testing::TempDir;
using lumo::testing::write_text;
namespace fs = std::filesystem;

TEST(RequestFiles, SessionNameIsTheChatFoldersNameWhenItIsAChatId) {
  struct Row {
    std::optional<std::string> dir;
    std::string name;
  };
  const Row rows[] = {
      {std::nullopt, ""},
      {"/h/.lumo/projects/p/sessions/abc-1", "abc-1"},
      {"/h/.lumo/projects/p/sessions/abc-1/", "abc-1"},
      {"C:\\Users\\u\\.lumo\\projects\\p\\sessions\\abc\\", "abc"},
      {"abc//\\", "abc"},
      {"plain", "plain"},
      {"/h/sessions/8f14e45f-ceea-467f-a8f1-1e5ad6b4d6a1", "8f14e45f-ceea-467f-a8f1-1e5ad6b4d6a1"},
      // Names no chat: the app must never get a path part from here.
      {"/h/sessions/..", ""},
      {"/h/sessions/.", ""},
      {"/", ""},
      {"/h/sessions/a b", ""},
      {"/h/sessions/" + std::string(129, 'a'), ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.dir.value_or("(unset)"));
    EXPECT_EQ(helper_session_name(HelperEnv{"/x", row.dir}), row.name);
  }
}

TEST(RequestFiles, ARequestAppearsWholeAndCompact) {
  TempDir dir;
  FakeClock clock;
  HelperEnv env{(dir / "project").string(), std::nullopt};
  ASSIGN_OR_FAIL(fs::path folder, make_request_folder(env));
  EXPECT_EQ(folder, dir / "project" / "req");
  EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);

  Json request = Json::object();
  request["type"] = "screenshot";
  ASSIGN_OR_FAIL(SentRequest sent, send_request(folder, request, TempName::JsonTmp, clock));
  EXPECT_EQ(read_text(sent.request), R"({"type":"screenshot"})");
  std::string id = sent.request.stem();
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(id[14], '4');
  EXPECT_EQ(sent.answer, folder / (id + ".answer.json"));
  EXPECT_EQ(list_names(folder), std::vector<std::string>{id + ".json"});

  EXPECT_THAT(make_request_folder(HelperEnv{}), lumo::testing::FailsWith("LUMO_DIR is not set"));
}

TEST(RequestFiles, AHelperThatMakesTheDataFolderMakesItPrivate) {
  TempDir home;
  mode_t old_mask = ::umask(022);
  auto folder = make_request_folder(HelperEnv{(home / ".lumo" / "projects" / "p-0a1b2c3d").string(), std::nullopt});
  ::umask(old_mask);
  ASSERT_TRUE(folder);
  for (auto path : {home / ".lumo", home / ".lumo" / "projects", *folder})
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_all) << path;
}

// A wait in process, its clock playing the app between two polls.
class WaitTest : public ::testing::Test {
 protected:
  WaitTest() { fs::create_directories(req); }

  WaitResult wait(std::optional<base::MonoTime> deadline = std::nullopt) {
    ToolContext context{HelperEnv{}, clock};
    context.stdin_closed = &stdin_closed;
    context.caller_gone = [this] { return caller_gone; };
    context.untaken_limit = std::chrono::seconds(60);
    return wait_for_answer(answer, {deadline, kPollInterval, request}, context);
  }

  TempDir dir;
  fs::path req = dir / "req";
  fs::path request = req / "r1.json";
  fs::path answer = req / "r1.answer.json";
  HookClock clock;
  std::atomic<bool> stdin_closed = false;
  bool caller_gone = false;
};

TEST_F(WaitTest, AHalfWrittenAnswerIsReadAgainUntilItIsWhole) {
  struct Row {
    std::vector<std::string> states;  // the file at each poll
    std::string taken;
  };
  const Row rows[] = {
      {{R"({"answers":[{"sel)", R"({"answers":[{"selected":["A"]}]})"},
       R"({"answers":[{"selected":["A"]}]})"},
      // A cut-off number is still a number: a bare number is never taken as a whole answer.
      {{"12", "123", R"({"n":123})"}, R"({"n":123})"},
      // JSON white space may follow; anything else waits for a rewrite.
      {{"{}x", "{} \r\n\t"}, "{} \r\n\t"},
      // A byte-order mark is not JSON here.
      {{"\xEF\xBB\xBF{}", "{}"}, "{}"},
      // Broken UTF-8 is decoded with replacement characters.
      {{"{\"text\":\"a\xff\"}"}, "{\"text\":\"a\uFFFD\"}"},
      {{"", "\"done\""}, "\"done\""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.taken);
    std::size_t poll = 0;
    write_text(answer, row.states[0]);
    clock.between_polls = [&] {
      ASSERT_TRUE(fs::exists(answer)) << "an incomplete answer was deleted";
      if (++poll < row.states.size()) write_text(answer, row.states[poll]);
    };
    WaitResult result = wait();
    EXPECT_EQ(result.end, WaitEnd::Answered);
    EXPECT_EQ(result.answer, row.taken);
    EXPECT_EQ(poll, row.states.size() - 1);
    EXPECT_FALSE(fs::exists(answer));
  }
}

TEST_F(WaitTest, AnAnswerThatCannotBeReadIsWaitedOn) {
  fs::create_directory(answer);
  int polls = 0;
  clock.between_polls = [&] {
    if (++polls == 3) {
      fs::remove(answer);
      write_text(answer, "{}");
    }
  };
  EXPECT_EQ(wait().end, WaitEnd::Answered);
  EXPECT_EQ(polls, 3);
}

TEST_F(WaitTest, TheFirstPollRunsEvenPastTheDeadline) {
  write_text(answer, R"({"ok":true})");
  WaitResult result = wait(clock.mono_now() - std::chrono::seconds(1));
  EXPECT_EQ(result.end, WaitEnd::Answered);
  EXPECT_EQ(result.answer, R"({"ok":true})");

  EXPECT_EQ(wait(clock.mono_now() - std::chrono::seconds(1)).end, WaitEnd::DeadlinePassed);
  EXPECT_EQ(clock.sleeps, 0);
  auto deadline = clock.mono_now() + std::chrono::seconds(20);
  EXPECT_EQ(wait(deadline).end, WaitEnd::DeadlinePassed);
  EXPECT_EQ(clock.mono_now(), deadline);
  EXPECT_EQ(clock.sleeps, 100);  // 20 s of 200 ms polls
}

TEST_F(WaitTest, TheEndOfInputAndTheCallersEndStopAWaitWithoutADeadline) {
  write_text(request, "{}");
  clock.between_polls = [&] { stdin_closed = clock.sleeps == 5; };
  EXPECT_EQ(wait().end, WaitEnd::InputClosed);
  EXPECT_EQ(clock.sleeps, 5);

  stdin_closed = false;
  clock.between_polls = [&] { caller_gone = clock.sleeps == 8; };
  EXPECT_EQ(wait().end, WaitEnd::CallerGone);
  EXPECT_TRUE(fs::exists(request)) << "the caller withdraws its own request";
}

TEST_F(WaitTest, ARequestTheAppNeverTakesUpIsWithdrawn) {
  write_text(request, "{}");
  auto started = clock.mono_now();
  EXPECT_EQ(wait().end, WaitEnd::NotTaken);
  EXPECT_EQ(clock.mono_now() - started, std::chrono::seconds(60));
  EXPECT_FALSE(fs::exists(request));

  // Taken up at the last poll before the limit: the wait goes on for as long as the user takes.
  write_text(request, "{}");
  clock.sleeps = 0;
  clock.between_polls = [&] {
    if (clock.sleeps == 300) fs::rename(request, req / "r1.claimed");
    if (clock.sleeps == 3000) write_text(answer, R"({"answers":[]})");
  };
  WaitResult result = wait();
  EXPECT_EQ(result.end, WaitEnd::Answered);
  EXPECT_EQ(clock.sleeps, 3000);
  EXPECT_EQ(list_names(req), std::vector<std::string>{"r1.claimed"});
}

}  // namespace
}  // namespace lumo::helper
