// The helper tools folder's paths and commands, and the text write that leaves unchanged files
// alone.
#include "harness/registry/HelperTools.h"

#include "CaptureLogger.h"
#include "FakeClock.h"
#include "TempDir.h"
#include "ToolRun.h"
#include "platform/CommandLineText.h"
#include "platform/FileAccess.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <sys/stat.h>

namespace lumo::harness {
namespace {

namespace fs = std::filesystem;
using platform::PathStyle;
using testing::CaptureLogger;
using testing::FakeClock;
using testing::run_tool;
using testing::TempDir;
using testing::ToolOutput;

// The ending of the path decides how a tool is started: .py in either case goes through python3
// with the path as its argument, anything else is run directly with no arguments.
TEST(HelperToolsTest, ScriptCommandsAndThePermitToolPath) {
  struct Case {
    std::string_view path;
    HelperCommand command;
  } cases[] = {
      {"C:\\t\\lumo_permit.PY", {"python3", {"C:\\t\\lumo_permit.PY"}}},
      {"C:\\t\\lumo_permit.exe", {"C:\\t\\lumo_permit.exe", {}}},
      {"/h/.lumo/skill/lumo/lumo_permit.py", {"python3", {"/h/.lumo/skill/lumo/lumo_permit.py"}}},
      {"/h/.lumo/skill/lumo/lumo_permit", {"/h/.lumo/skill/lumo/lumo_permit", {}}},
      {"/h/x.py/lumo_permit", {"/h/x.py/lumo_permit", {}}},
      {"/h/.py", {"python3", {"/h/.py"}}},
  };
  // Two cases pin down what counts as the ending. In "/h/x.py/lumo_permit" only a folder ends in
  // .py, so the tool runs directly. "/h/.py" does go to python3, although std::filesystem gives
  // such a name an empty extension, so switching to path::extension() would break it.
  for (const auto& c : cases)
    EXPECT_EQ(helper_script_command(c.path), c.command) << c.path;

  EXPECT_EQ(permit_tool_path(fs::path("/h")), fs::path("/h/.lumo/skill/lumo/lumo_permit"));
  EXPECT_EQ(permit_tool_path(std::nullopt), std::nullopt);
  // The style is passed in, so both platforms' names are checked wherever the test runs.
  EXPECT_EQ(helper_copy_name("lumo_ask", PathStyle::Windows), "lumo_ask.exe");
  EXPECT_EQ(helper_copy_name("lumo_ask", PathStyle::Posix), "lumo_ask");
}

TEST(HelperToolsTest, ToolCommandsAreOneShellWord) {
  // Windows paths get forward slashes, and the drive stays outside the quotes: C:/ and then the
  // quoted rest. POSIX paths use double quotes unless they hold a character that stays special
  // inside them, such as $ or a double quote; then single quotes are used, and an apostrophe
  // becomes '\'' (close, escaped quote, reopen). An empty home leaves ~ bare, since a quoted ~
  // would not be expanded by the shell.
  struct Case {
    std::string_view home;
    PathStyle style;
    std::string_view command;
  } cases[] = {
      {"C:\\Users\\dev", PathStyle::Windows, "C:/\"Users/dev/.lumo/skill/lumo/lumo_ask.exe\""},
      {"C:\\Users\\dev box", PathStyle::Windows, "C:/\"Users/dev box/.lumo/skill/lumo/lumo_ask.exe\""},
      {"/home/dev", PathStyle::Posix, "\"/home/dev/.lumo/skill/lumo/lumo_ask\""},
      {"/home/d$v", PathStyle::Posix, "'/home/d$v/.lumo/skill/lumo/lumo_ask'"},
      {"/home/d$v's", PathStyle::Posix, "'/home/d$v'\\''s/.lumo/skill/lumo/lumo_ask'"},
      {"/home/\"dev\"", PathStyle::Posix, "'/home/\"dev\"/.lumo/skill/lumo/lumo_ask'"},
      {"", PathStyle::Posix, "~/.lumo/skill/lumo/lumo_ask"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(helper_tool_command(c.home, "lumo_ask", c.style), c.command) << c.home;
    // Windows paths don't exist for this shell, and ~ would expand to the home of whoever runs the
    // test, so neither has a fixed text to compare.
    if (c.style != PathStyle::Posix || c.home.empty()) continue;
    // A POSIX shell reads the command back as the path, whatever the home holds.
    const ToolOutput read = run_tool({"sh", "-c", "printf %s " + std::string(c.command)});
    // printf %s adds no newline, so the output must equal the path to the byte. For /home/d$v a
    // double-quoted command would have lost "$v" here.
    EXPECT_EQ(read.out, std::string(c.home) + "/.lumo/skill/lumo/lumo_ask") << c.home;
  }
  // An empty path still yields a word, so it can't vanish from a command line and shift the
  // arguments after it.
  EXPECT_EQ(platform::shell_quoted_path(""), "\"\"");
  EXPECT_EQ(platform::shell_quoted_path("C:\\Users\\dev\\.lumo\\skill\\lumo\\lumo_ask.exe"),
            "C:/\"Users/dev/.lumo/skill/lumo/lumo_ask.exe\"");
}

TEST(HelperToolsTest, HelperProgramBesideTheAppOrTheAppItself) {
  TempDir dir;
  CaptureLogger log;
  testing::make_executable(dir / "lumo");
  // With no lumo-helper in the folder the app's own path is the answer, and the log says so once.
  EXPECT_EQ(helper_exe_path(dir / "lumo", log), dir / "lumo");
  EXPECT_THAT(log.lines(), ::testing::ElementsAre("[lumo] no lumo-helper beside " + (dir / "lumo").string() +
                                                  ": the skill's scripts are copies of Lumo itself"));
  testing::make_executable(dir / "lumo-helper");
  EXPECT_EQ(helper_exe_path(dir / "lumo", log), dir / "lumo-helper");
  // Still one line: finding the helper logs nothing.
  EXPECT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(helper_exe_path(std::nullopt, log), std::nullopt);
}

// Mixes inode and modification time into one number that is good only for comparing with an
// earlier one. A file replaced by a rename gets another inode even when the clock has not moved
// on; -1 stands for a file that can't be read.
std::int64_t change_time(const fs::path& path) {
  auto stamp = platform::path_stamp(path);
  return stamp ? stamp->mtime_ns + stamp->inode : -1;
}

TEST(HelperToolsTest, WritesATextFileOnlyWhenItsBytesChange) {
  TempDir dir;
  FakeClock clock;
  CaptureLogger log;
  const fs::path skill = dir / "skill" / "SKILL.md";

  // The skill folder doesn't exist yet, so the write has to create it. CRLF in the text becomes LF
  // before it reaches the disk.
  EXPECT_TRUE(write_file_if_changed(skill, "a\r\nb\n", clock, log));
  EXPECT_EQ(testing::read_text(skill), "a\nb\n");
  const auto written = change_time(skill);
  EXPECT_FALSE(write_file_if_changed(skill, "a\nb\n", clock, log));
  // The text is brought to LF before the comparison, so a CRLF version of the same content counts
  // as unchanged. Comparing it raw would rewrite the file on each call.
  EXPECT_FALSE(write_file_if_changed(skill, "a\r\nb\n", clock, log));
  EXPECT_EQ(change_time(skill), written);

  // A file with CRLF line ends is rewritten once with LF; a lone CR stays.
  testing::write_text(skill, "a\r\nb\r\n");
  // Only the new text is normalised, not what is read from the file; the file's own CRLF is
  // therefore a difference and gets replaced.
  EXPECT_TRUE(write_file_if_changed(skill, "a\nb\n", clock, log));
  EXPECT_EQ(testing::read_text(skill), "a\nb\n");
  EXPECT_TRUE(write_file_if_changed(skill, "a\rb\n", clock, log));
  EXPECT_EQ(testing::read_text(skill), "a\rb\n");
  // The temporary was renamed onto the file, so nothing else is left in the folder.
  EXPECT_EQ(testing::list_names(dir / "skill"), std::vector<std::string>{"SKILL.md"});
}

TEST(HelperToolsTest, ALinkAtTheTemporaryNameIsNotWrittenThrough) {
  // A project checked out with a link where the temporary goes: the write replaces the link
  // and leaves its target alone.
  TempDir dir;
  FakeClock clock;
  CaptureLogger log;
  testing::write_text(dir / "outside", "keep");
  fs::create_directories(dir / "skill");
  // The temporary's name replaces the extension: SKILL.md gives SKILL.lumo-tmp. A name like
  // .gitignore has no extension, so there the suffix is added to the whole name. The links must
  // sit at exactly these names for the test to mean anything.
  fs::create_symlink(dir / "outside", dir / "skill" / "SKILL.lumo-tmp");
  fs::create_symlink(dir / "outside", dir / "skill" / ".gitignore.lumo-tmp");
  EXPECT_TRUE(write_file_if_changed(dir / "skill" / "SKILL.md", "text\n", clock, log));
  EXPECT_TRUE(write_file_if_changed(dir / "skill" / ".gitignore", "*\n", clock, log));
  EXPECT_EQ(testing::read_text(dir / "outside"), "keep");
  EXPECT_EQ(testing::read_text(dir / "skill" / "SKILL.md"), "text\n");
  EXPECT_EQ(testing::read_text(dir / "skill" / ".gitignore"), "*\n");
}

// A clock that holds its writer just before the rename, once the temporary is written, until the
// test lets it go.
class HeldBeforeRename final : public base::Clock {
 public:
  // The path must be the very temporary the writer will use; with another name the clock never
  // holds and wait_held times out.
  explicit HeldBeforeRename(fs::path temp) : m_temp(std::move(temp)) {}
  base::WallTime wall_now() const override { return m_fake.wall_now(); }
  // The writer asks for the time between writing its temporary and renaming it, and that call is
  // where it is caught. The first call that finds the temporary on disk blocks until release();
  // m_held keeps later calls from blocking again. The wait has no time limit, so whoever sees
  // wait_held() succeed must call release().
  base::MonoTime mono_now() const override {
    std::unique_lock lock(m_mutex);
    if (!m_held && fs::exists(m_temp)) {
      m_held = true;
      m_changed.notify_all();
      // Waiting gives up m_mutex, which is what lets wait_held() and release() get in. The
      // condition also covers a release that came first.
      m_changed.wait(lock, [&] { return m_released; });
    }
    return m_fake.mono_now();
  }
  void sleep_for(std::chrono::nanoseconds duration) override { m_fake.sleep_for(duration); }
  std::cv_status wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                            base::MonoTime deadline) override {
    return m_fake.wait_until(cv, lock, deadline);
  }
  // Uses thirty seconds of real time, not the fake clock's, so a writer that never reaches its
  // temporary fails the test instead of hanging it.
  bool wait_held() {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::seconds(30), [&] { return m_held; });
  }
  void release() {
    std::lock_guard lock(m_mutex);
    m_released = true;
    m_changed.notify_all();
  }

 private:
  FakeClock m_fake;
  fs::path m_temp;
  // These are mutable because mono_now() is const in the interface and yet has to record and
  // announce the hold.
  mutable std::mutex m_mutex;
  mutable std::condition_variable m_changed;
  mutable bool m_held = false;
  bool m_released = false;
};

TEST(HelperToolsTest, TwoWritersOfOneFileBothGoThrough) {
  // Two chats' first turns install the project's skill at once: the second writer must not
  // remove or rename the temporary the first has written and not yet renamed.
  TempDir dir;
  const fs::path skill = dir / "skill" / "SKILL.md";
  HeldBeforeRename held(dir / "skill" / "SKILL.lumo-tmp");
  // The second writer gets a plain clock, so nothing but the first writer can hold it up.
  FakeClock clock;
  CaptureLogger first_log;
  CaptureLogger second_log;
  // The async policy is needed: a deferred task would not start before get(), and wait_held()
  // would wait for nothing.
  std::future<bool> first =
      std::async(std::launch::async, [&] { return write_file_if_changed(skill, "one\n", held, first_log); });
  ASSERT_TRUE(held.wait_held()) << "the first writer never wrote its temporary";
  std::future<bool> second = std::async(
      std::launch::async, [&] { return write_file_if_changed(skill, "two\n", clock, second_log); });
  // The second writer waits for the first; the old code's went on and took the temporary away.
  const bool second_done_early = second.wait_for(std::chrono::seconds(1)) == std::future_status::ready;
  // Must come before first.get(), which would otherwise wait forever on the held writer. The early
  // result is only noted above and checked after both writers are done.
  held.release();
  EXPECT_TRUE(first.get()) << ::testing::PrintToString(first_log.lines());
  EXPECT_TRUE(second.get()) << ::testing::PrintToString(second_log.lines());
  EXPECT_FALSE(second_done_early);
  // The second writer went last, so its text is the one that stays, and both calls report a write.
  EXPECT_EQ(testing::read_text(skill), "two\n");
  EXPECT_EQ(testing::list_names(dir / "skill"), std::vector<std::string>{"SKILL.md"});
}

}  // namespace
}  // namespace lumo::harness
