/*
 * Checks that a file is replaced whole or not at all: new content goes to a temporary file in the
 * same folder, which is then renamed over the target. The tests force failures at the write and
 * the rename, race writers against a reader, plant files under the next temporary names, and read
 * the order of system calls from an strace of a separate writer program. Temporary names carry the
 * process id and a process-wide counter, so tests that predict a name first take a number from
 * that counter. Later writes sweep what dead writers left, judging age by the clock handed in.
 */
#include "platform/AtomicWrite.h"

#include "CaptureLogger.h"
#include "FakeClock.h"
#include "Matchers.h"
#include "TempDir.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace lumo::platform {
namespace {

using lumo::testing::CaptureLogger;
using lumo::testing::FakeClock;
using lumo::testing::IsOk;
using lumo::testing::list_names;
using lumo::testing::read_text;
using lumo::testing::TempDir;
using lumo::testing::write_text;
using ::testing::ElementsAre;

// The names of the files created in a folder while `action` runs.
template <class Action>
std::vector<std::string> names_created_in(const std::filesystem::path& folder, Action action) {
  // Non-blocking, so the read loop ends once the queued events are used up instead of waiting for
  // more.
  int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  // A rename into the folder is reported as IN_MOVED_TO, not IN_CREATE, so the temporary names are
  // collected and the renamed target is not.
  inotify_add_watch(fd, folder.c_str(), IN_CREATE);
  action();
  std::vector<std::string> names;
  alignas(inotify_event) char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) {
    for (char* p = buffer; p < buffer + n;) {
      auto* event = reinterpret_cast<inotify_event*>(p);
      if (event->len) names.emplace_back(event->name);
      // Each record is a header followed by len bytes of name, padding included, so the step to
      // the next one varies.
      p += sizeof(inotify_event) + event->len;
    }
  }
  close(fd);
  return names;
}

TEST(AtomicWrite, TemporaryNameCarriesTheFileNamePidAndCounter) {
  TempDir dir;
  FakeClock clock;
  CaptureLogger log;
  // Asking for the number uses it up. If the call gives 5, n is 6: the two writes take 6 and 7,
  // and the last call below gives 8.
  std::uint64_t n = next_temp_file_number() + 1;
  auto pid = getpid();
  auto created = names_created_in(dir.path(), [&] {
    ASSERT_THAT(
        write_file_atomic(dir / "session.json", "{}", WriteAccess::Private, Durability::Buffered, clock, log),
        IsOk());
    // A name that is not UTF-8 is written as "file".
    ASSERT_THAT(
        write_file_atomic(dir / "\xff.json", "{}", WriteAccess::Private, Durability::Buffered, clock, log),
        IsOk());
  });
  EXPECT_THAT(created, ElementsAre(fmt::format(".session.json.{}.{}.tmp", pid, n),
                                   fmt::format(".file.{}.{}.tmp", pid, n + 1)));
  EXPECT_EQ(next_temp_file_number(), n + 2);
  EXPECT_THAT(list_names(dir.path()), ElementsAre("session.json", "\xff.json"));
  EXPECT_EQ(read_text(dir / "session.json"), "{}");
}

TEST(AtomicWrite, MissingFolderFailsAndLeavesNothing) {
  TempDir dir;
  FakeClock clock;
  CaptureLogger log;
  EXPECT_FALSE(write_file_atomic(dir / "nope" / "x.json", "{}", WriteAccess::Private, Durability::Buffered,
                                 clock, log));
  EXPECT_TRUE(list_names(dir.path()).empty());
}

TEST(AtomicWrite, FailedWriteKeepsTheOldContent) {
  TempDir dir;
  FakeClock clock;
  CaptureLogger log;
  write_text(dir / "config.json", "old");
  // Make the write itself fail: a file size limit below the new content.
  struct rlimit saved {};
  getrlimit(RLIMIT_FSIZE, &saved);
  // Passing the limit raises SIGXFSZ, which by default ends the process; ignored, the write fails
  // with EFBIG, File too large.
  auto saved_handler = signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  // Only the soft limit is lowered, so it can be raised again without privileges. 4096 bytes
  // against 1024 make the write fail, perhaps with the temporary file partly filled.
  small.rlim_cur = 1024;
  setrlimit(RLIMIT_FSIZE, &small);
  auto written = write_file_atomic(dir / "config.json", std::string(4096, 'x'), WriteAccess::Private,
                                   Durability::Buffered, clock, log);
  // Restored before the checks, because the limit holds for the whole process, including a report
  // file the test run may write.
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, saved_handler);

  ASSERT_FALSE(written);
  EXPECT_THAT(written.error().message(), ::testing::HasSubstr("File too large"));
  EXPECT_EQ(read_text(dir / "config.json"), "old");
  EXPECT_THAT(list_names(dir.path()), ElementsAre("config.json"));
}

TEST(AtomicWrite, FailedRenameKeepsTheOldTarget) {
  TempDir dir;
  // A file can't be renamed over a folder, so this fails after the content has been written.
  std::filesystem::create_directories(dir / "target" / "keep");
  FakeClock clock;
  CaptureLogger log;
  auto written =
      write_file_atomic(dir / "target", "new", WriteAccess::Private, Durability::Buffered, clock, log);
  ASSERT_FALSE(written);
  EXPECT_TRUE(std::filesystem::is_directory(dir / "target" / "keep"));
  EXPECT_THAT(list_names(dir.path()), ElementsAre("target"));
  EXPECT_EQ(log.lines().size(), 1u);
}

TEST(AtomicWrite, ConcurrentWritersNeverTearTheFile) {
  TempDir dir;
  FakeClock clock;
  CaptureLogger log;
  auto target = dir / "shared.json";
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t)
    writers.emplace_back([&, t] {
      // Each thread writes one repeated letter, a to d, so a mix of two writes shows as a second
      // letter and a cut one as a wrong length.
      for (int i = 0; i < 50; ++i)
        ASSERT_THAT(write_file_atomic(target, std::string(10000, char('a' + t)), WriteAccess::Private,
                                      Durability::Buffered, clock, log),
                    IsOk());
    });
  bool torn = false;
  for (int i = 0; i < 200; ++i) {
    std::string seen = read_text(target);
    // Empty is accepted because the reader may come before the first rename, when there is no file
    // yet.
    if (!seen.empty() && (seen.size() != 10000 || seen.find_first_not_of(seen[0]) != std::string::npos))
      torn = true;
  }
  for (auto& w : writers)
    w.join();
  EXPECT_FALSE(torn);
  EXPECT_THAT(list_names(dir.path()), ElementsAre("shared.json"));
}

TEST(AtomicWrite, APlantedNameIsPassedOverAndNeverFollowed) {
  TempDir dir;
  FakeClock clock;
  CaptureLogger log;
  write_text(dir / "victim", "keep");
  write_text(dir / "config.json", "old");
  // The next two names the write would take: a link to another file, and a file.
  std::uint64_t n = next_temp_file_number() + 1;
  auto name = [&](std::uint64_t k) { return fmt::format(".config.json.{}.{}.tmp", getpid(), k); };
  // Exclusive creation fails on an existing name, a link included, so the write has to go on to n
  // + 2 and leaves both planted entries as they are.
  std::filesystem::create_symlink(dir / "victim", dir / name(n));
  write_text(dir / name(n + 1), "planted");

  ASSERT_THAT(
      write_file_atomic(dir / "config.json", "new", WriteAccess::Private, Durability::Buffered, clock, log),
      IsOk());
  EXPECT_EQ(read_text(dir / "victim"), "keep");
  EXPECT_EQ(read_text(dir / name(n + 1)), "planted");
  EXPECT_FALSE(std::filesystem::is_symlink(dir / "config.json"));
  EXPECT_EQ(read_text(dir / "config.json"), "new");
}

TEST(AtomicWrite, TheTargetGetsThePermissionsOfItsAccess) {
  TempDir dir;
  FakeClock clock;
  CaptureLogger log;
  // A fixed mask keeps the Shared result of 0644 independent of the shell the test runs in.
  mode_t old_mask = ::umask(022);
  struct Row {
    WriteAccess access;
    mode_t mode;
  };
  for (Row row : {Row{WriteAccess::Private, 0600}, Row{WriteAccess::Shared, 0644}}) {
    // Also over a file that had other permissions.
    auto target = dir / "file.json";
    write_text(target, "old");
    // 0664 differs from both expected modes, so carrying over the old file's permissions would
    // show.
    std::filesystem::permissions(target, std::filesystem::perms(0664));
    ASSERT_THAT(write_file_atomic(target, "new", row.access, Durability::Buffered, clock, log), IsOk());
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, row.mode);
  }
  ::umask(old_mask);
}

// The writer's system calls that matter for durability, in order, with paths named as "temp",
// "target" and "folder".
std::vector<std::string> traced_write(const std::filesystem::path& folder, const char* durability) {
  auto target = folder / "t.json";
  auto trace = folder / "trace";
  std::string out = trace.string(), target_text = target.string();
  const char* argv[] = {"strace", "-f", "-qq", "-s", "4096", "-e", "trace=openat,fsync,rename,renameat,renameat2",
                        "-o", out.c_str(), LUMO_ATOMIC_WRITER, target_text.c_str(), durability, nullptr};
  // LeakSanitizer's own ptrace can't work under strace.
  std::vector<std::string> env_text = {"ASAN_OPTIONS=detect_leaks=0", "PATH=/usr/bin:/bin"};
  std::vector<char*> env;
  for (auto& text : env_text)
    env.push_back(text.data());
  env.push_back(nullptr);
  pid_t pid;
  EXPECT_EQ(posix_spawnp(&pid, "strace", nullptr, nullptr, const_cast<char**>(argv), env.data()), 0)
      << "strace is needed (scripts/setup installs it)";
  int status = 0;
  waitpid(pid, &status, 0);
  // strace ends with the exit status of the program it ran, so a failed write is seen here too.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << read_text(trace);

  auto role = [&](const std::string& path) -> std::string {
    std::filesystem::path p(path);
    if (p == target) return "target";
    if (p == folder) return "folder";
    if (p.parent_path() == folder && p.filename().string().starts_with(".t.json.")) return "temp";
    return "";
  };
  // Groups are path, flags, optional mode and descriptor. A failed open returns -1, which the
  // digits don't match, so it is passed over.
  static const std::regex open_call(R"re(openat\(AT_FDCWD, "([^"]*)", ([A-Z_|]+)(?:, (0\d+))?\)\s+=\s+(\d+))re");
  static const std::regex fsync_call(R"re(fsync\((\d+)\)\s+=\s+0)re");
  static const std::regex rename_call(R"re(rename(?:at2?)?\((?:AT_FDCWD, )?"([^"]*)", (?:AT_FDCWD, )?"([^"]*)")re");
  std::map<std::string, std::string> open_fds;
  std::vector<std::string> calls;
  std::istringstream lines(read_text(trace));
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (std::regex_search(line, m, open_call)) {
      // Descriptor numbers are reused: if temp was 3 and is closed, the folder may be opened as 3
      // too. Overwriting the entry makes a later fsync of 3 count for the folder.
      open_fds[m[4]] = role(m[1]);
      if (role(m[1]) == "temp") calls.push_back(fmt::format("create temp {} {}", m[2].str(), m[3].str()));
    } else if (std::regex_search(line, m, fsync_call)) {
      calls.push_back("fsync " + open_fds[m[1]]);
    } else if (std::regex_search(line, m, rename_call)) {
      calls.push_back(fmt::format("rename {} {}", role(m[1]), role(m[2])));
    }
  }
  return calls;
}

TEST(AtomicWrite, TheContentIsOnTheDiskBeforeTheRenameAndTheFolderAfterItWhenAsked) {
  struct Row {
    const char* durability;
    std::vector<std::string> calls;
  };
  const std::string create = "create temp O_WRONLY|O_CREAT|O_EXCL|O_NOFOLLOW|O_CLOEXEC 0600";
  // Without the fsync before the rename a power loss could leave the new name on missing content;
  // the folder's fsync makes the rename itself last.
  const Row rows[] = {
      {"buffered", {create, "fsync temp", "rename temp target"}},
      {"synced", {create, "fsync temp", "rename temp target", "fsync folder"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.durability);
    TempDir dir;
    EXPECT_EQ(traced_write(dir.path(), row.durability), row.calls);
    EXPECT_EQ(read_text(dir / "t.json"), "x");
  }
}

// The pid of a process that has ended.
pid_t ended_pid() {
  pid_t pid = fork();
  // _exit skips the exit handlers and buffered output the child copied from the test process.
  if (pid == 0) _exit(0);
  // Until it is waited for, an ended child keeps its pid as a zombie and would still look alive.
  waitpid(pid, nullptr, 0);
  return pid;
}

TEST(AtomicWrite, SweepRemovesOnlyOldFilesOfWritersThatAreGone) {
  TempDir dir;
  // Every file is written now; the clock reads two minutes later.
  auto now = std::chrono::system_clock::now();
  FakeClock clock(static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>((now + std::chrono::minutes(2)).time_since_epoch())
          .count()));
  pid_t gone = ended_pid();
  struct Row {
    std::string name;
    bool removed;
  };
  // The form is a leading dot, a file name, the pid, a number and tmp. File names may hold dots
  // themselves, so the pid and number have to be read from the right.
  const Row rows[] = {
      {fmt::format(".config.json.{}.7.tmp", gone), true},
      {fmt::format(".my.file.json.{}.0.tmp", gone), true},
      {fmt::format(".fresh.json.{}.8.tmp", gone), false},     // written 30 s before the clock
      {fmt::format(".own.json.{}.9.tmp", getpid()), false},   // this process's own
      {fmt::format(".live.json.{}.3.tmp", getppid()), false}, // a writer that runs
      {fmt::format("config.json.{}.7.tmp", gone), false},      // not the form
      {fmt::format(".config.json.{}.x.tmp", gone), false},
      {fmt::format(".{}.7.tmp", gone), false},
      {"config.json", false},
  };
  for (const Row& row : rows)
    write_text(dir / row.name, "partial");
  // Written at now plus 90 s against a clock at now plus 120 s, this file is 30 s old. The index
  // ties it to the third row, so rows can't be reordered freely.
  std::filesystem::last_write_time(dir / rows[2].name,
                                   std::filesystem::file_time_type::clock::now() + std::chrono::seconds(90));
  std::filesystem::create_symlink(dir / "config.json", dir / fmt::format(".link.{}.1.tmp", gone));

  EXPECT_EQ(sweep_stale_temp_files(dir.path(), clock), 2u);
  for (const Row& row : rows)
    EXPECT_EQ(std::filesystem::exists(dir / row.name), !row.removed) << row.name;
  EXPECT_TRUE(std::filesystem::is_symlink(dir / fmt::format(".link.{}.1.tmp", gone)));
}

TEST(AtomicWrite, TheNextWriteSweepsWhatAKilledWriterLeft) {
  TempDir dir;
  // A writer killed between creating its temporary file and renaming it.
  pid_t pid = fork();
  if (pid == 0) {
    auto temp = dir / fmt::format(".config.json.{}.0.tmp", getpid());
    auto file = create_exclusive(temp, WriteAccess::Private);
    if (file) (void)file->write_all("{\"half", temp.string());
    // SIGKILL can't be caught, so no destructor or cleanup gets to remove the half-written file.
    raise(SIGKILL);
    _exit(1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  ASSERT_EQ(list_names(dir.path()).size(), 1u);

  // The file's time comes from the real system, so the clock has to start at the real time for the
  // file's age to come out right.
  FakeClock clock(static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                 std::chrono::system_clock::now().time_since_epoch())
                                                 .count()));
  CaptureLogger log;
  // Within the minute the file stays; a later write, once the minute has passed, sweeps it.
  ASSERT_THAT(
      write_file_atomic(dir / "config.json", "{}", WriteAccess::Private, Durability::Buffered, clock, log),
      IsOk());
  EXPECT_EQ(list_names(dir.path()).size(), 2u);
  clock.advance(std::chrono::minutes(2));
  ASSERT_THAT(
      write_file_atomic(dir / "config.json", "{}", WriteAccess::Private, Durability::Buffered, clock, log),
      IsOk());
  EXPECT_THAT(list_names(dir.path()), ElementsAre("config.json"));
}

}  // namespace
}  // namespace lumo::platform
