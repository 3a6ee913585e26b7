// `lumo_tasks` in process: the list file it keeps, the ids it makes, the steps it selects and
// its messages.
#include "helper/TaskList.h"

#include "HelperTestKit.h"
#include "helper/ToolTable.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lumo::helper {
namespace {

using namespace lumo::testing;
namespace fs = std::filesystem;

// Each row hands over its own set of taken ids, so no row depends on the one before it. The
// function only reads the set; a second title gets a new number only if the caller adds the first
// id.
TEST(TaskIds, FromTitles) {
  struct Row {
    std::string title;
    std::set<std::string> in_use;
    std::string id;
  };
  // Letters are lowercased, each run of other characters becomes one dash, and dashes at the ends
  // go. Non-ASCII letters count as separators, so "straße" gives "stra-e", and a title with
  // nothing left becomes "task". The cut to 40 characters comes after the trimming: 39 x's and "
  // y" make 41 characters, and the cut leaves the dash at the end.
  const Row rows[] = {
      {"Read the code", {}, "read-the-code"},
      {"Read the code!", {"read-the-code"}, "read-the-code-2"},
      {"READ the code", {"read-the-code", "read-the-code-2"}, "read-the-code-3"},
      {"!!!", {}, "task"},
      {"???", {"task"}, "task-2"},
      {"Ünïcödé straße", {}, "n-c-d-stra-e"},
      {"  -Fix: bug #12-  ", {}, "fix-bug-12"},
      {std::string(60, 'x'), {}, std::string(40, 'x')},
      {std::string(39, 'x') + " y", {}, std::string(39, 'x') + "-"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.title);
    EXPECT_EQ(task_id_from_title(row.title, row.in_use), row.id);
  }
}

TEST(TaskIds, QuoteForMessage) {
  struct Row {
    std::string text;
    std::string quoted;
  };
  // Single quotes are the default. Text holding a single quote and no double quote goes in double
  // quotes; with both kinds, single quotes are used and the inner one is escaped. Tabs, line ends
  // and backslashes are escaped, so a message stays on one line.
  const Row rows[] = {
      {"fix", "'fix'"},
      {"don't", "\"don't\""},
      {"say \"don't\"", "'say \"don\\'t\"'"},
      {"a\tb\nc\rd\\e", "'a\\tb\\nc\\rd\\\\e'"},
      {"", "''"},
  };
  for (const Row& row : rows)
    EXPECT_EQ(quote_for_message(row.text), row.quoted);
}

class TaskListTest : public ::testing::Test {
 protected:
  // Passes the fixture's context on every call, so a test that edits context.env changes what its
  // next call sees.
  ToolOutcome tasks(const std::vector<std::string>& args) {
    return run_tool_in_process("lumo_tasks", args, context);
  }
  // Reads the disk anew each time, so expectations hold for what was stored and not just for what
  // was printed.
  Json file() { return Json::parse(read_text(path)); }

  DataRoot data;
  FakeClock clock{1'700'000'000'123};
  // Members are built in this order: context needs data and clock, and path needs data, so they
  // must stay below them.
  ToolContext context{data.helper_env(), clock};
  fs::path path = data.session_dir() / "tasks.json";
};

TEST_F(TaskListTest, PlanStartDoneAndTheFileTheAppReads) {
  // Four titles give three steps: the blank one is dropped, and the spaces around "Fix the bug"
  // are trimmed.
  ToolOutcome planned = tasks({"plan", "Read the code", " Fix the bug ", "  ", "Run the tests"});
  EXPECT_EQ(planned.code, 0);
  EXPECT_EQ(planned.out, "1. [ ] Read the code\n2. [ ] Fix the bug\n3. [ ] Run the tests\n");
  // Compares bytes, not parsed JSON, which pins the two-space indent, the member order id, title,
  // status, and the lack of a final line end.
  EXPECT_EQ(read_text(path),
            "[\n  {\n    \"id\": \"read-the-code\",\n    \"title\": \"Read the code\",\n    \"status\": "
            "\"pending\"\n  },\n"
            "  {\n    \"id\": \"fix-the-bug\",\n    \"title\": \"Fix the bug\",\n    \"status\": "
            "\"pending\"\n  },\n"
            "  {\n    \"id\": \"run-the-tests\",\n    \"title\": \"Run the tests\",\n    \"status\": "
            "\"pending\"\n  }\n]");

  EXPECT_EQ(tasks({"done", "1"}).out, "1. [x] Read the code\n2. [ ] Fix the bug\n3. [ ] Run the tests\n");
  EXPECT_EQ(file()[0]["done_at"], 1'700'000'000'123u);
  // A step can be chosen by part of its title in any letter case, as long as one step matches.
  EXPECT_EQ(tasks({"start", "FIX"}).out, "1. [x] Read the code\n2. [>] Fix the bug\n3. [ ] Run the tests\n");
  ToolOutcome reopened = tasks({"start", "read"});
  EXPECT_EQ(reopened.code, 0);
  // The whole object is compared, so starting a finished step must also take its done_at away.
  EXPECT_EQ(file()[0], Json::parse(R"({"id":"read-the-code","title":"Read the code","status":"ongoing"})"));

  // plan with a step still open adds after it; when all are done it starts anew.
  EXPECT_EQ(tasks({"plan", "Read the code"}).code, 0);
  // Index 3 is the step just added. Its plain id is still held by the first step, so it gets the
  // suffix -2.
  EXPECT_EQ(file()[3]["id"], "read-the-code-2");
  for (const char* step : {"1", "2", "3", "4"})
    ASSERT_EQ(tasks({"done", step}).code, 0);
  // Had one step stayed open, A and B would have been added as steps 5 and 6.
  EXPECT_EQ(tasks({"plan", "A", "B"}).out, "1. [ ] A\n2. [ ] B\n");
  EXPECT_EQ(file(),
            Json::parse(
                R"([{"id":"a","title":"A","status":"pending"},{"id":"b","title":"B","status":"pending"}])"));
  EXPECT_EQ(tasks({"list", "ignored"}).out, "1. [ ] A\n2. [ ] B\n");
}

TEST_F(TaskListTest, OtherMembersAndElementsAreKept) {
  // Four elements: an object with members the tool doesn't know, a bare number, a null title, and
  // an object as title with a number as status.
  write_text(path, R"([{"id":"x","title":"Note it","status":"pending","note":"keep me","extra":[1]},7,
                      {"title":null},{"title":{"t":1},"status":5}])");
  ToolOutcome outcome = tasks({"done", "1"});
  EXPECT_EQ(outcome.code, 0);
  // Every element keeps its number, even one without a usable title, so the numbers still match
  // positions in the file. A title that is an object prints as JSON, and an unknown status shows
  // as not done.
  EXPECT_EQ(outcome.out, "1. [x] Note it\n2. [ ] \n3. [ ] \n4. [ ] {\"t\":1}\n");
  Json list = file();
  EXPECT_EQ(list[0]["note"], "keep me");
  EXPECT_EQ(list[0]["extra"], Json::array({1}));
  EXPECT_EQ(list[1], 7);
  // A step that is no object is selected but left as it is.
  EXPECT_EQ(tasks({"start", "2"}).code, 0);
  EXPECT_EQ(file()[1], 7);
}

TEST_F(TaskListTest, AFileThatIsNoListReadsAsEmptyAndIsKeptAside) {
  // A list nested past the depth limit is refused as a whole, never walked.
  const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
  // The four texts fail in different ways: valid JSON of the wrong type, a list cut short, bytes
  // that aren't UTF-8, and 100,000 nested brackets.
  for (const std::string& broken :
       {std::string(R"({"not":"a list"})"), std::string("[1,"), std::string("\xff\xfe"), deep}) {
    SCOPED_TRACE(broken.substr(0, 20));
    // Clears the folder between rows, or the search below could find the file set aside by an
    // earlier row.
    for (const auto& name : list_names(data.session_dir()))
      fs::remove(data.session_dir() / name);
    write_text(path, broken);
    EXPECT_EQ(tasks({"list"}).out, "(no tasks)\n");
    // A plain comparison keeps a failure from printing the 200,000 characters of the deep list.
    EXPECT_TRUE(read_text(path) == broken) << "list changes nothing";
    EXPECT_EQ(tasks({"add", "New"}).out, "1. [ ] New\n");
    EXPECT_EQ(file(), Json::parse(R"([{"id":"new","title":"New","status":"pending"}])"));
    // The unreadable list is not lost: it is set aside beside the new one.
    auto names = list_names(data.session_dir());
    auto aside =
        std::ranges::find_if(names, [](const std::string& n) { return n.starts_with("tasks.json.bad-"); });
    ASSERT_NE(aside, names.end());
    EXPECT_TRUE(read_text(data.session_dir() / *aside) == broken);
  }
}

TEST_F(TaskListTest, ListOnAMissingFileCreatesNothingAndAddCreatesTheFolder) {
  fs::remove_all(data.session_dir());
  EXPECT_EQ(tasks({"list"}).out, "(no tasks)\n");
  EXPECT_FALSE(fs::exists(data.session_dir()));
  // A blank title adds no step, but the call still succeeds, makes the folder and writes an empty
  // list.
  ToolOutcome added = tasks({"add", " "});
  EXPECT_EQ(added.code, 0);
  EXPECT_EQ(added.out, "(no tasks)\n");
  EXPECT_EQ(read_text(path), "[]");

  // Without a chat the list is the project's.
  context.env.session_dir.reset();
  EXPECT_EQ(tasks({"add", "Project step"}).code, 0);
  EXPECT_EQ(Json::parse(read_text(data.lumo_dir() / "tasks.json"))[0]["id"], "project-step");
}

TEST_F(TaskListTest, WrongUseIsCode2) {
  // Both titles contain "fix", so that word is ambiguous below, while "docs" fits one step.
  ASSERT_EQ(tasks({"add", "Fix the build", "Fix the docs"}).code, 0);
  const std::string list = "1. [ ] Fix the build\n2. [ ] Fix the docs\n";
  struct Row {
    std::vector<std::string> args;
    std::string err;
    std::string out;
  };
  // A step that can't be found prints the list on out beside the error; a malformed command leaves
  // out empty. 18446744073709551616 is 2^64, one more than an unsigned 64-bit number holds, and
  // must not wrap to a valid step. Command names are case-sensitive, though title matching isn't.
  const Row rows[] = {
      {{"start", "3"}, "No single step matches '3':\n", list},
      {{"done", "0"}, "No single step matches '0':\n", list},
      {{"done", "18446744073709551616"}, "No single step matches '18446744073709551616':\n", list},
      {{"done", "fix"}, "No single step matches 'fix':\n", list},
      {{"done", "-1"}, "No single step matches '-1':\n", list},
      {{"start", "1", "2"}, "start needs one step number\n", ""},
      {{"done"}, "done needs one step number\n", ""},
      {{"plan"}, "plan needs at least one step title\n", ""},
      {{"don't"}, "Unknown command \"don't\" (plan, start, done, add, list)\n", ""},
      {{"a\tb"}, "Unknown command 'a\\tb' (plan, start, done, add, list)\n", ""},
      {{"LIST"}, "Unknown command 'LIST' (plan, start, done, add, list)\n", ""},
  };
  const std::string before = read_text(path);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.args[0]);
    ToolOutcome outcome = tasks(row.args);
    EXPECT_EQ(outcome.code, 2);
    EXPECT_EQ(outcome.err, row.err);
    EXPECT_EQ(outcome.out, row.out);
  }
  EXPECT_EQ(read_text(path), before);
  EXPECT_EQ(tasks({"done", "docs"}).code, 0);
}

TEST_F(TaskListTest, HelpAndAFailedWrite) {
  // With an empty environment there is no list to find, so help has to be answered before any
  // folder is needed.
  context.env = {};
  for (std::vector<std::string> args : {std::vector<std::string>{}, {"-h"}, {"--help", "x"}}) {
    ToolOutcome help = tasks(args);
    EXPECT_EQ(help.code, 0);
    EXPECT_EQ(help.out, std::string(*tool_help("lumo_tasks")) + "\n");
  }

  // A chat folder that can't be made (a file stands where a parent should be).
  write_text(data.home() / "file", "");
  context.env.session_dir = (data.home() / "file" / "sessions" / "c1").string();
  ToolOutcome failed = tasks({"add", "x"});
  EXPECT_EQ(failed.code, 1);
  EXPECT_EQ(failed.err,
            "couldn't write " + (data.home() / "file" / "sessions" / "c1" / "tasks.json").string() + "\n");
  EXPECT_EQ(failed.out, "");
}

TEST_F(TaskListTest, AListHeldByAnotherWriterIsBusy) {
  // This first call also leaves the .lock file behind; the open below has no O_CREAT and would
  // fail without it.
  ASSERT_EQ(tasks({"add", "x"}).code, 0);
  std::string before = read_text(path);
  // Lumo or another helper holds the list's lock for longer than the wait.
  int other = ::open((path.string() + ".lock").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(other, 0);
  // A flock belongs to the open file description, so this second descriptor blocks the tool even
  // within one process. LOCK_NB makes the test fail here and not hang if the lock is already
  // taken.
  ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
  ToolOutcome busy = tasks({"add", "y"});
  ::close(other);
  EXPECT_EQ(busy.code, 1);
  EXPECT_EQ(busy.err, path.string() + " is busy (another Lumo or helper holds it); try again\n");
  EXPECT_EQ(busy.out, "");
  EXPECT_EQ(read_text(path), before);
  // Closing the descriptor released the lock, so the same command now goes through.
  EXPECT_EQ(tasks({"add", "y"}).code, 0);
}

TEST_F(TaskListTest, AChatFolderMadeHereKeepsTheDataFolderPrivate) {
  TempDir home;
  context.env.lumo_dir = (home / ".lumo" / "projects" / "p-0a1b2c3d").string();
  context.env.session_dir = (home / ".lumo" / "projects" / "p-0a1b2c3d" / "sessions" / "c1").string();
  // Under this mask a plainly made folder would get mode 0755, so the 0700 expected below must be
  // set by the tool. The mask belongs to the whole process and is put back before any check.
  mode_t old_mask = ::umask(022);
  ToolOutcome added = tasks({"add", "x"});
  ::umask(old_mask);
  EXPECT_EQ(added.code, 0) << added.err;
  EXPECT_EQ(fs::status(home / ".lumo").permissions() & fs::perms::all, fs::perms::owner_all);
}

}  // namespace
}  // namespace lumo::helper
