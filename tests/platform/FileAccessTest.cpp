/*
 * Checks file access on real temporary folders: retries while a file is held, reads by path and
 * through an open folder, file identity, permissions, renames, links and stamps. The retry
 * schedule is tested by itself first, with a fake clock that records the waits and moves its time
 * forward instead of sleeping. Later tests pass the same kind of clock to the file functions, and
 * an empty list of sleeps there proves that an error was returned without a retry. The expected
 * error kinds matter as much as the failures, since callers tell a missing file, a folder and bad
 * data apart by them.
 */
#include "platform/FileAccess.h"

#include "CaptureLogger.h"
#include "FakeClock.h"
#include "Matchers.h"
#include "TempDir.h"
#include "platform/detail/RetrySchedule.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace lumo::platform {
namespace {

using base::ErrorKind;
using lumo::testing::CaptureLogger;
using lumo::testing::FakeClock;
using lumo::testing::HasValue;
using lumo::testing::IsOk;
using lumo::testing::TempDir;
using lumo::testing::write_text;
using namespace std::chrono_literals;

// Serves as an operation that never succeeds and as the failing result of one that later does.
Result<int> busy() {
  return Error("held", ErrorKind::Busy);
}
// Tells the retry loop which errors are worth another try; an error it turns down ends the loop.
bool is_busy(const Error& e) {
  return e.kind() == ErrorKind::Busy;
}

TEST(RetrySchedule, WaitsOneMillisecondDoublingToFifty) {
  FakeClock clock;
  int attempts = 0;
  // Tries 1 to 4 fail and the fifth returns 5. There is one wait between two tries and none after
  // the success, so five tries make four waits.
  auto result = detail::retry_with_backoff(
      clock, 500ms, [&]() -> Result<int> { return ++attempts < 5 ? busy() : Result<int>(attempts); },
      is_busy);
  EXPECT_EQ(result, Result<int>(5));
  EXPECT_THAT(clock.sleeps(), ::testing::ElementsAre(1ms, 2ms, 4ms, 8ms));
}

TEST(RetrySchedule, GivesUpAfterTheDeadlineAndNotBefore) {
  for (auto limit : {500ms, 2000ms}) {
    FakeClock clock;
    auto start = clock.mono_now();
    auto result = detail::retry_with_backoff(clock, limit, busy, is_busy);
    ASSERT_FALSE(result);
    auto sleeps = clock.sleeps();
    // Doubling stops at the cap: after 32 comes 50, not 64. For the 500 ms limit the first six
    // waits add up to 63 ms; eight waits of 50 bring that to 463, still below the limit, so a
    // ninth follows and the loop gives up at 513.
    EXPECT_THAT(std::vector(sleeps.begin(), sleeps.begin() + 8),
                ::testing::ElementsAre(1ms, 2ms, 4ms, 8ms, 16ms, 32ms, 50ms, 50ms));
    auto elapsed = clock.mono_now() - start;
    // The deadline is tested before each wait: the last try comes at most one wait after it.
    EXPECT_GE(elapsed, limit);
    EXPECT_LE(elapsed, limit + 50ms);
  }
}

TEST(RetrySchedule, OtherErrorsReturnAtOnce) {
  FakeClock clock;
  int attempts = 0;
  auto result = detail::retry_with_backoff(
      clock, 500ms,
      [&]() -> Result<int> {
        ++attempts;
        return Error("gone", ErrorKind::NotFound);
      },
      is_busy);
  // An error the predicate doesn't accept comes back after one try, even with the whole 500 ms
  // left.
  EXPECT_FALSE(result);
  EXPECT_EQ(attempts, 1);
  EXPECT_TRUE(clock.sleeps().empty());
}

TEST(FileAccess, FoldersAndMissingFilesFailAtOnce) {
  TempDir dir;
  FakeClock clock;
  // Opening a folder for reading succeeds on POSIX systems, so the refusal has to come from a
  // check of its own.
  auto folder = open_read_retry(dir.path(), clock);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().kind(), ErrorKind::IsDirectory);
  auto missing = read_file_retry(dir / "missing", clock);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), ErrorKind::NotFound);
  // Neither error can pass by waiting, so no retry was made.
  EXPECT_TRUE(clock.sleeps().empty());
}

TEST(FileAccess, TextMustBeUtf8WhileBytesAreBytes) {
  TempDir dir;
  FakeClock clock;
  // The bytes ff and fe never occur in UTF-8. The text read refuses them as InvalidData, while the
  // byte read returns them unchanged.
  write_text(dir / "bad", "ok \xff\xfe");
  auto text = read_file_retry(dir / "bad", clock);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().kind(), ErrorKind::InvalidData);
  EXPECT_EQ(read_bytes_retry(dir / "bad", clock), Result<std::string>("ok \xff\xfe"));
  write_text(dir / "good", "h\xc3\xa9");
  EXPECT_EQ(read_file_retry(dir / "good", clock), Result<std::string>("h\xc3\xa9"));
}

TEST(FileAccess, ReadsInAnOpenFolderAsByTheirPaths) {
  TempDir dir;
  FakeClock clock;
  std::filesystem::create_directories(dir / "chat");
  write_text(dir / "chat" / "tasks.json", "h\xc3\xa9");
  write_text(dir / "chat" / "bad", "ok \xff");
  write_text(dir / "chat" / "empty", "");
  write_text(dir / "chat" / "big", std::string(200'000, 'x'));
  // The names below are relative to this open folder and may lead through subfolders.
  auto folder = open_folder(dir.path());
  ASSERT_TRUE(folder);
  EXPECT_EQ(read_file_in_retry(*folder, "chat/tasks.json", clock), Result<std::string>("h\xc3\xa9"));
  EXPECT_EQ(read_file_in_retry(*folder, "chat/empty", clock), Result<std::string>(""));
  // A file of 200,000 bytes must come back whole, however many reads that takes.
  EXPECT_EQ(read_file_in_retry(*folder, "chat/big", clock), Result<std::string>(std::string(200'000, 'x')));
  const auto bad = read_file_in_retry(*folder, "chat/bad", clock);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), ErrorKind::InvalidData);
  for (const char* name : {"chat", "chat/missing"}) {
    const auto refused = open_read_in_retry(*folder, name, clock);
    ASSERT_FALSE(refused) << name;
    EXPECT_EQ(refused.error().kind(),
              std::string_view(name) == "chat" ? ErrorKind::IsDirectory : ErrorKind::NotFound);
  }
  // A stamped read gives the stamp of the file it read, as path_stamp gives it; a missing file, or
  // a name below a plain file, a stamp of nothing there.
  const StampedRead read = read_stamped_file_in_retry(*folder, "chat/tasks.json", clock);
  EXPECT_EQ(read.text, Result<std::string>("h\xc3\xa9"));
  // The stamp is optional, and an empty optional isn't the same as a stamp that says nothing is
  // there; the cases below expect the latter.
  ASSERT_TRUE(read.stamp.has_value());
  EXPECT_EQ(read.stamp, path_stamp(dir / "chat" / "tasks.json"));
  // The system reports a name below a plain file with another error than a missing file, yet both
  // count as nothing there.
  for (const char* name : {"chat/missing", "chat/tasks.json/record"}) {
    const StampedRead none = read_stamped_file_in_retry(*folder, name, clock);
    EXPECT_FALSE(none.text) << name;
    EXPECT_EQ(none.stamp, PathStamp{}) << name;
  }
  const StampedRead of_folder = read_stamped_file_in_retry(*folder, "chat", clock);
  ASSERT_FALSE(of_folder.text);
  EXPECT_EQ(of_folder.text.error().kind(), ErrorKind::IsDirectory);
  // Not one of the refusals above was retried.
  EXPECT_TRUE(clock.sleeps().empty());
  EXPECT_FALSE(open_folder(dir / "chat" / "tasks.json"));
}

TEST(FileAccess, FileIdentity) {
  TempDir dir;
  // Both files have the same content, so identity can't come from what is in them.
  write_text(dir / "a", "x");
  write_text(dir / "b", "x");
  ASSERT_EQ(::link((dir / "a").c_str(), (dir / "a-link").c_str()), 0);
  EXPECT_TRUE(file_identity(dir.path()).has_value());
  EXPECT_EQ(file_identity(dir / "missing"), std::nullopt);
  // A hard link is a second name for the same file and shares its identity.
  EXPECT_EQ(file_identity(dir / "a"), file_identity(dir / "a-link"));
  EXPECT_NE(file_identity(dir / "a"), file_identity(dir / "b"));
}

TEST(FileAccess, FolderIsWritableLeavesNothingBehind) {
  TempDir dir;
  EXPECT_TRUE(folder_is_writable(dir.path()));
  // The answer has to leave the folder empty, with no trial file in it.
  EXPECT_TRUE(lumo::testing::list_names(dir.path()).empty());
  EXPECT_FALSE(folder_is_writable(dir / "missing"));
  write_text(dir / "file", "");
  EXPECT_FALSE(folder_is_writable(dir / "file"));
}

TEST(FileAccess, CanonicalPathResolvesDotsAndLinks) {
  TempDir dir;
  std::filesystem::create_directories(dir / "a" / "b");
  std::filesystem::create_directory_symlink(dir / "a", dir / "link");
  // The expected path is resolved too, because the temporary folder may itself lie behind a link.
  auto expected = std::filesystem::canonical(dir / "a" / "b");
  EXPECT_EQ(canonical_path(dir / "a" / "b" / ".." / "b"), Result<std::filesystem::path>(expected));
  EXPECT_EQ(canonical_path(dir / "link" / "b"), Result<std::filesystem::path>(expected));
  auto missing = canonical_path(dir / "nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), ErrorKind::NotFound);
}

TEST(FileAccess, FailedRenameIsLoggedAndLeavesTheSource) {
  TempDir dir;
  write_text(dir / "from", "new");
  // A file can't take the place of a folder, so the rename is sure to fail, also when the tests
  // run as root and permissions wouldn't stop it.
  std::filesystem::create_directories(dir / "to" / "inside");
  FakeClock clock;
  CaptureLogger log;
  auto renamed = rename_replace_retry(dir / "from", dir / "to", clock, log);
  ASSERT_FALSE(renamed);
  // Exactly one line is logged, however many tries were made, and it carries the same message as
  // the returned error.
  EXPECT_THAT(log.lines(), ::testing::ElementsAre("[lumo] couldn't replace " + (dir / "to").string() + ": " +
                                                  renamed.error().message()));
  EXPECT_EQ(lumo::testing::read_text(dir / "from"), "new");
}

mode_t file_mode_of(const std::filesystem::path& path) {
  // lstat looks at a link itself and not at its target. If it fails, the expectation records that
  // and the mode reads 0 from the zeroed struct.
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  // The mask drops the file type and keeps the permission bits.
  return st.st_mode & 07777;
}

TEST(FileAccess, CreateDirsMakesPrivateFolders) {
  TempDir dir;
  // The expected 0755 is 0777 without the bits of 022, so the mask has to be known here. It
  // belongs to the whole process, which is why the old one is put back.
  mode_t old_mask = ::umask(022);
  // Every folder made on the way is private too: a data folder made for its "req" folder.
  ASSERT_THAT(create_dirs(dir / "x" / "y" / "private", DirAccess::Private), IsOk());
  for (auto path : {dir / "x", dir / "x" / "y", dir / "x" / "y" / "private"})
    EXPECT_EQ(file_mode_of(path), 0700u) << path;
  // A folder that already exists counts as success.
  EXPECT_THAT(create_dirs(dir / "x" / "y" / "private", DirAccess::Private), IsOk());
  // Shared folders follow the umask; an existing parent keeps its permissions.
  ASSERT_THAT(create_dirs(dir / "x" / "shared" / "z"), IsOk());
  EXPECT_EQ(file_mode_of(dir / "x" / "shared"), 0755u);
  EXPECT_EQ(file_mode_of(dir / "x"), 0700u);
  ::umask(old_mask);
  write_text(dir / "file", "");
  // A plain file in the way is an error, both as the folder itself and as a parent of it.
  EXPECT_FALSE(create_dirs(dir / "file"));
  EXPECT_FALSE(create_dirs(dir / "file" / "below", DirAccess::Private));
}

TEST(FileAccess, OnlyTheUsersOwnFolderIsMadePrivate) {
  TempDir dir;
  std::filesystem::create_directories(dir / "own");
  std::filesystem::create_directories(dir / "target");
  std::filesystem::create_directory_symlink(dir / "target", dir / "link");
  // Set outright, because the mode of a new folder depends on the umask, and a folder that is
  // private already would give nothing to change.
  for (auto path : {dir / "own", dir / "target"})
    std::filesystem::permissions(path, std::filesystem::perms(0755));

  // The result tells whether the permissions were changed: true here, false on the second call,
  // when they are already private.
  EXPECT_THAT(make_own_folder_private(dir / "own"), HasValue(true));
  EXPECT_EQ(file_mode_of(dir / "own"), 0700u);
  EXPECT_THAT(make_own_folder_private(dir / "own"), HasValue(false));
  // A link isn't followed, so its target keeps 0755. That is a false, not an error; a missing
  // folder is an error.
  EXPECT_THAT(make_own_folder_private(dir / "link"), HasValue(false));
  EXPECT_EQ(file_mode_of(dir / "target"), 0755u);
  EXPECT_FALSE(make_own_folder_private(dir / "missing"));
  if (::geteuid() == 0) {
    // Someone else's folder (only root can hand one over to test it).
    std::filesystem::create_directories(dir / "theirs");
    std::filesystem::permissions(dir / "theirs", std::filesystem::perms(0755));
    ASSERT_EQ(::chown((dir / "theirs").c_str(), 65534, 65534), 0);
    EXPECT_THAT(make_own_folder_private(dir / "theirs"), HasValue(false));
    EXPECT_EQ(file_mode_of(dir / "theirs"), 0755u);
  }
}

TEST(FileAccess, RenameNoReplaceNeverReplaces) {
  TempDir dir;
  write_text(dir / "a", "a");
  write_text(dir / "b", "b");
  // A plain rename would replace "b" without a word; this one has to refuse and keep both files.
  // The rename to "c" below also proves that the source survived.
  auto refused = rename_no_replace(dir / "a", dir / "b");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), ErrorKind::AlreadyExists);
  EXPECT_EQ(lumo::testing::read_text(dir / "b"), "b");
  EXPECT_THAT(rename_no_replace(dir / "a", dir / "c"), IsOk());
  EXPECT_EQ(lumo::testing::read_text(dir / "c"), "a");
}

TEST(FileAccess, MakeSymlinkKeepsItsTargetAndReplacesNothing) {
  TempDir dir;
  // The target is stored as given: not resolved, not shortened, and not required to exist.
  ASSERT_THAT(make_symlink("missing/../b c", dir / "link"), IsOk());
  EXPECT_EQ(std::filesystem::read_symlink(dir / "link"), "missing/../b c");
  write_text(dir / "file", "kept");
  // The existing link points nowhere, yet its name is taken, so checking whether its target exists
  // wouldn't be enough.
  for (const auto& at : {dir / "link", dir / "file"}) {
    auto refused = make_symlink("elsewhere", at);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), ErrorKind::AlreadyExists);
  }
  EXPECT_EQ(std::filesystem::read_symlink(dir / "link"), "missing/../b c");
  EXPECT_EQ(lumo::testing::read_text(dir / "file"), "kept");
  // The length is given so that the view keeps the zero byte. The system call ends its string
  // there and would make a link to "a", so such a target is refused beforehand, like an empty one.
  for (std::string_view target : {std::string_view(), std::string_view("a\0b", 3)}) {
    auto refused = make_symlink(target, dir / "bad");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), ErrorKind::InvalidData);
    EXPECT_FALSE(std::filesystem::is_symlink(dir / "bad"));
  }
}

TEST(FileAccess, PathsMissing) {
  TempDir dir;
  lumo::testing::write_text(dir / "file", "x");
  std::filesystem::create_directory(dir / "folder");
  std::filesystem::create_symlink(dir / "gone", dir / "dangling");
  std::filesystem::create_symlink(dir / "file", dir / "link");
  const std::string file = (dir / "file").string();
  const std::string gone = (dir / "gone").string();
  const std::string dangling = (dir / "dangling").string();
  const std::string under_file = (dir / "file" / "x").string();  // its metadata cannot be read
  // The answer keeps the order of the question and its repeats: gone comes back twice. Links are
  // followed, so dangling is missing and link isn't; an empty path counts as missing.
  EXPECT_THAT(paths_missing({gone, file, (dir / "folder").string(), dangling, (dir / "link").string(),
                             under_file, gone, ""}),
              ::testing::ElementsAre(gone, dangling, under_file, gone, ""));
  EXPECT_TRUE(paths_missing({}).empty());
}

TEST(FileAccessTest, RepoPathIdentityTellsOneFileUnderTwoSpellings) {
  TempDir dir;
  const std::filesystem::path root = dir / "repo";
  std::filesystem::create_directories(root / "src");
  std::filesystem::create_directories(dir / "outside");
  write_text(root / "src" / "a.txt", "a");
  write_text(dir / "outside" / "b.txt", "b");
  std::filesystem::create_hard_link(root / "src" / "a.txt", root / "hard.txt");
  // A relative target is read from the folder that holds the link, so alias leads to repo/src and
  // away leads out of the repo.
  std::filesystem::create_directory_symlink("src", root / "alias");
  std::filesystem::create_directory_symlink("../outside", root / "away");
  std::filesystem::create_symlink("a.txt", root / "src" / "link");

  auto a = repo_path_identity(root, "src/a.txt");
  ASSERT_TRUE(a.has_value());
  // A hard link and a path through a linked folder both reach the same file as src/a.txt.
  EXPECT_EQ(repo_path_identity(root, "hard.txt"), a);
  EXPECT_EQ(repo_path_identity(root, "alias/a.txt"), a);
  // A link is itself, not its target; a linked folder is the link.
  EXPECT_NE(repo_path_identity(root, "src/link"), a);
  EXPECT_TRUE(repo_path_identity(root, "src/link").has_value());
  // As the last part of the path, alias is the link itself and has an identity, while the real
  // folder src is refused below.
  EXPECT_TRUE(repo_path_identity(root, "alias").has_value());

  // A path with ".." is refused even if it ends inside the repo, and so is one that leaves it
  // through a linked folder. Folders, missing files and the empty path have no identity either.
  const char* refused[] = {"src", "missing", "", "../repo/src/a.txt", "src/../src/a.txt", "away/b.txt"};
  for (const char* path : refused) EXPECT_EQ(repo_path_identity(root, path), std::nullopt) << path;
  EXPECT_EQ(repo_path_identity(root, root / "src" / "a.txt"), std::nullopt);  // absolute
}

// A folder large enough to be stamped on several threads gives what one thread gives: every
// entry once, in listing order, each with its own inner file's stamp.
TEST(FileAccess, EntryStampsOnSeveralThreadsMatchOneThread) {
  TempDir dir;
  for (int i = 0; i < 1500; ++i) {
    const auto entry = dir / ("chat-" + std::to_string(i));
    std::filesystem::create_directories(entry);
    // Every third entry gets no inner file. Sizes run from 0 to 49 bytes: chat-50 has an empty
    // record.json, which still has to count as existing, unlike the missing one in chat-51.
    if (i % 3 != 0) write_text(entry / "record.json", std::string(static_cast<std::size_t>(i % 50), 'x'));
  }
  CaptureLogger log;
  const std::vector<EntryStamp> one = entry_stamps(dir.path(), "record.json");
  const std::vector<EntryStamp> shared = entry_stamps(dir.path(), "record.json", 4, log);
  ASSERT_EQ(one.size(), 1500u);
  ASSERT_EQ(shared.size(), one.size());
  // The two lists are compared place by place, so a thread that returned its share out of turn
  // would show. Each stamp is also checked against path_stamp, in case both lists were wrong
  // alike.
  for (std::size_t i = 0; i < one.size(); ++i) {
    EXPECT_EQ(shared[i].name, one[i].name);
    ASSERT_TRUE(shared[i].stamp.has_value()) << shared[i].name;
    EXPECT_EQ(shared[i].stamp, path_stamp(dir / shared[i].name / "record.json")) << shared[i].name;
    // Cuts off the five characters of "chat-": "chat-12" gives 12, which is divisible by 3, so its
    // stamp must say that the file doesn't exist.
    const int number = std::stoi(shared[i].name.substr(5));
    EXPECT_EQ(shared[i].stamp->exists, number % 3 != 0) << shared[i].name;
  }
  // A missing folder gives an empty list, not an error.
  EXPECT_TRUE(entry_stamps(dir / "missing", "record.json", 4, log).empty());
}

}  // namespace
}  // namespace lumo::platform
