/*
 * Exercises the per-user data folder on real temporary homes: its permissions, reading and writing
 * the settings file, and the folder kept for each project. Reading treats a missing file as empty
 * settings, while a broken one is moved aside or, in the strict read, reported. Project lookups
 * remember the folder found for a spelling, so several tests change the disk between two lookups
 * and compare the answers. The concurrency test adds real threads and processes that all write one
 * settings file.
 */
#include "platform/DataFolder.h"

#include "CaptureLogger.h"
#include "FakeClock.h"
#include "Matchers.h"
#include "TempDir.h"
#include "base/Digest.h"
#include "base/JsonTree.h"
#include "platform/ProjectDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

// POSIX leaves this declaration to the program. It hands the test's own environment to the spawned
// writers.
extern char** environ;

namespace lumo::platform {
namespace {

using lumo::testing::CaptureLogger;
using lumo::testing::FailsWith;
using lumo::testing::FakeClock;
using lumo::testing::IsOk;
using lumo::testing::list_names;
using lumo::testing::read_text;
using lumo::testing::TempDir;
using lumo::testing::write_text;
using nlohmann::ordered_json;
using ::testing::ElementsAre;
using ::testing::StartsWith;

// Gives each test its own home, clock and log. The data folder refers to the members above it, so
// it has to stay declared last: members are built in order and destroyed in reverse.
class DataFolderTest : public ::testing::Test {
 protected:
  // Only builds the path. Tests that write the file themselves mostly call data.config_file_path()
  // first, because that call also creates the folder.
  std::filesystem::path config() const { return home.path() / ".lumo" / "config.json"; }
  TempDir home;
  FakeClock clock{1'700'000'000'000};
  CaptureLogger log;
  DataFolder data{home.path(), clock, log};
};

TEST_F(DataFolderTest, WithoutAHomeNothingIsReadOrCreated) {
  DataFolder none(std::nullopt, clock, log);
  EXPECT_EQ(none.config_file_path(), std::nullopt);
  // The lenient read can't be told from an empty settings file, whereas the strict read names the
  // missing home as an error.
  EXPECT_EQ(none.read_config(), ordered_json::object());
  EXPECT_THAT(none.read_config_strict(), FailsWith("no home folder"));
  EXPECT_FALSE(none.write_config_value("a", 1));
  EXPECT_EQ(none.project_data_dir(home.path().string()), std::nullopt);
}

TEST_F(DataFolderTest, TheDataFolderIsPrivate) {
  ASSERT_TRUE(data.config_file_path());
  struct stat st {};
  ASSERT_EQ(::stat((home.path() / ".lumo").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// Uses lstat, so a link would report its own mode and not its target's; the link case below
// therefore asks about the target folder directly. The check is an EXPECT because ASSERT can't be
// used in a function that returns a value. If it fails, the zeroed struct gives mode 0.
mode_t mode_of(const std::filesystem::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
}

TEST_F(DataFolderTest, SecuringTheDataFolderAtStart) {
  auto root = home.path() / ".lumo";
  // Missing: made private.
  ASSERT_THAT(data.secure_root(), IsOk());
  EXPECT_EQ(mode_of(root), 0700u);
  // Left open by an older helper: tightened.
  std::filesystem::permissions(root, std::filesystem::perms(0755));
  ASSERT_THAT(data.secure_root(), IsOk());
  EXPECT_EQ(mode_of(root), 0700u);

  // A link to a folder of the user's own elsewhere is followed, and that folder made private.
  TempDir elsewhere;
  std::filesystem::permissions(elsewhere.path(), std::filesystem::perms(0777));
  TempDir linked_home;
  std::filesystem::create_directory_symlink(elsewhere.path(), linked_home / ".lumo");
  ASSERT_THAT(DataFolder(linked_home.path(), clock, log).secure_root(), IsOk());
  EXPECT_EQ(mode_of(elsewhere.path()), 0700u);
  // A file in its place is no data folder.
  TempDir file_home;
  testing::write_text(file_home / ".lumo", "");
  EXPECT_FALSE(DataFolder(file_home.path(), clock, log).secure_root());
  // Having no home counts as success, as there is nothing to secure, unlike the file above that
  // blocks the folder's place.
  EXPECT_THAT(DataFolder(std::nullopt, clock, log).secure_root(), IsOk());
}

TEST_F(DataFolderTest, SubfoldersAreMadeWithAPrivateDataFolder) {
  // A mask of 022 would leave a plainly created folder at 0755, so the 0700 checks below don't
  // pass merely because the caller's mask was strict. The mask belongs to the whole process and is
  // put back before anything can fail.
  mode_t old_mask = ::umask(022);
  auto runs = data.subfolder("run");
  ::umask(old_mask);
  ASSERT_EQ(runs, home.path() / ".lumo" / "run");
  EXPECT_EQ(mode_of(home.path() / ".lumo"), 0700u);
  EXPECT_EQ(mode_of(*runs), 0700u);
  EXPECT_EQ(DataFolder(std::nullopt, clock, log).subfolder("run"), std::nullopt);
  // A plain file already holding the name makes the lookup answer nothing.
  write_text(home.path() / ".lumo" / "favicons", "");
  EXPECT_EQ(data.subfolder("favicons"), std::nullopt);
}

TEST_F(DataFolderTest, StrictReadTellsBrokenFromMissing) {
  // A file that doesn't exist is no error even for the strict read: it yields an empty object.
  EXPECT_EQ(data.read_config_strict(), Result<ordered_json>(ordered_json::object()));
  struct Case {
    const char* content;
    const char* error;
  };
  // Only the start of each message is compared, since the rest can carry the JSON parser's own
  // wording. The last row is complete JSON with a byte that isn't valid UTF-8, and it gets a
  // different message from text that is cut short.
  const Case cases[] = {
      {" \n\t", "the config file is empty"},
      {"[]", "the config file isn't whole (it holds no JSON object)"},
      {"{\"a\": 1", "the config file isn't whole (syntax error while parsing object"},
      {"{\"a\": \"\xff\"}", "the config file couldn't be read ("},
  };
  for (const auto& c : cases) {
    write_text(config(), c.content);
    auto read = data.read_config_strict();
    ASSERT_FALSE(read) << c.content;
    EXPECT_THAT(read.error().message(), StartsWith(c.error));
  }
  write_text(config(), R"({"git_path": "/usr/bin/git"})");
  EXPECT_EQ(data.read_config_strict().value()["git_path"], "/usr/bin/git");
}

TEST_F(DataFolderTest, WritingAKeyKeepsTheOthersAndTheirOrder) {
  ASSERT_TRUE(data.config_file_path());
  write_text(config(), R"({"a": 1, "b": 2, "c": 3})");
  ASSERT_THAT(data.write_config_value("b", "two"), IsOk());
  ASSERT_THAT(data.write_config_value("d", ordered_json::array()), IsOk());
  // A replaced key keeps its place and a new one goes to the end. The file is indented by two
  // spaces and has no newline at the end.
  EXPECT_EQ(read_text(config()), "{\n  \"a\": 1,\n  \"b\": \"two\",\n  \"c\": 3,\n  \"d\": []\n}");
  EXPECT_EQ(data.read_config().dump(), R"({"a":1,"b":"two","c":3,"d":[]})");
  // A null is stored as a value and doesn't remove the key, so "a" stays first.
  ASSERT_THAT(data.write_config_values({{"e", true}, {"a", nullptr}}), IsOk());
  EXPECT_EQ(data.read_config().dump(), R"({"a":null,"b":"two","c":3,"d":[],"e":true})");
}

TEST_F(DataFolderTest, AnUnparsableSettingsFileIsSetAsideNotOverwritten) {
  ASSERT_TRUE(data.config_file_path());
  write_text(config(), "{\"voice_mega\": true,");
  EXPECT_EQ(data.read_config(), ordered_json::object());
  // Reading alone already moved the broken file: config.json is gone, and the new name ends in the
  // fake clock's milliseconds. The lock file stays behind.
  EXPECT_THAT(list_names(home.path() / ".lumo"),
              ElementsAre("config.json.bad-1700000000000", "config.json.lock"));
  EXPECT_EQ(read_text(home.path() / ".lumo" / "config.json.bad-1700000000000"), "{\"voice_mega\": true,");
  EXPECT_EQ(log.lines().size(), 1u);

  // With the broken file out of the way, the write starts from an empty object. The old voice_mega
  // text survives only in the file set aside.
  ASSERT_THAT(data.write_config_value("echo_cancel", false), IsOk());
  EXPECT_EQ(data.read_config().dump(), R"({"echo_cancel":false})");
}

TEST_F(DataFolderTest, ConcurrentWritersOfDifferentKeysLoseNothing) {
  // Real time here: writers wait for each other's lock.
  DataFolder data(home.path(), base::Clock::system(), log);
  constexpr int kKeys = 40;
  std::vector<std::thread> threads;
  // The two threads share one DataFolder, while each process started below makes its own, so
  // writers collide both within a process and between processes. The prefix is captured by value
  // because the loop variable changes while the thread runs.
  for (const char* prefix : {"t1-", "t2-"})
    threads.emplace_back([&, prefix] {
      for (int i = 0; i < kKeys; ++i)
        ASSERT_THAT(data.write_config_value(prefix + std::to_string(i), i), IsOk());
    });
  std::vector<pid_t> children;
  for (const char* prefix : {"p1-", "p2-"}) {
    std::string count = std::to_string(kKeys);
    std::string home_text = home.path().string();
    // The list must end in a null pointer, and the strings behind it have to live until
    // posix_spawn returns.
    const char* argv[] = {LUMO_SETTINGS_WRITER, home_text.c_str(), prefix, count.c_str(), nullptr};
    pid_t pid;
    ASSERT_EQ(posix_spawn(&pid, LUMO_SETTINGS_WRITER, nullptr, nullptr, const_cast<char**>(argv), environ),
              0);
    children.push_back(pid);
  }
  for (auto& t : threads)
    t.join();
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // The exit code means something only after a normal exit, so a writer killed by a signal fails
    // here too.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  auto config = data.read_config();
  // The default of -1 is never a written value, so a lost key can't pass for one that was stored.
  for (const char* prefix : {"t1-", "t2-", "p1-", "p2-"})
    for (int i = 0; i < kKeys; ++i)
      EXPECT_EQ(config.value(prefix + std::to_string(i), -1), i) << prefix << i;
  // Four writers with 40 keys each make 160, so a stray extra key would show as well.
  EXPECT_EQ(config.size(), 4u * kKeys);
}

TEST_F(DataFolderTest, ProjectDataFolder) {
  TempDir projects;
  // The two names differ only in a character that the folder key turns into "-", so their readable
  // parts come out the same and only the digest keeps them apart.
  std::filesystem::create_directories(projects / "my.app");
  std::filesystem::create_directories(projects / "my-app");
  std::filesystem::create_directory_symlink(projects / "my.app", projects / "alias");

  EXPECT_EQ(data.project_data_dir((projects / "missing").string()), std::nullopt);
  // A failed lookup leaves nothing behind, not even the parent folder.
  EXPECT_FALSE(std::filesystem::exists(home.path() / ".lumo" / "projects"));

  auto dot = data.project_data_dir((projects / "my.app").string());
  ASSERT_TRUE(dot);
  std::string canonical = std::filesystem::canonical(projects / "my.app").string();
  // The expected name is the canonical path with each character that isn't a letter or digit
  // turned into "-", then "-" and the first 8 hex digits of the SHA-256 of the unchanged path. For
  // example, /tmp/my.app starts with -tmp-my-app-.
  EXPECT_EQ(dot->filename().string(), std::string(canonical).replace(0, canonical.size(), [&] {
    std::string key;
    // The cast matters for bytes beyond ASCII: std::isalnum is undefined for negative values, and
    // char may be signed.
    for (char c : canonical)
      key += std::isalnum(static_cast<unsigned char>(c)) ? c : '-';
    return key;
  }()) + "-" + base::sha256_hex(canonical).substr(0, 8));
  EXPECT_THAT(list_names(*dot), ElementsAre("req", "screenshots"));
  struct stat st {};
  ASSERT_EQ(::stat((*dot / "req").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // Every spelling of the same folder gives the same data folder; a look-alike name does not.
  EXPECT_EQ(data.project_data_dir((projects / "alias").string() + "/"), dot);
  EXPECT_EQ(data.project_data_dir((projects / "my-app" / ".." / "my.app").string()), dot);
  auto dash = data.project_data_dir((projects / "my-app").string());
  ASSERT_TRUE(dash);
  EXPECT_NE(dash, dot);

  // The folder as one value for an operation: the same folder, the project named as given.
  const std::string alias = (projects / "alias").string();
  auto project = data.resolve_project(alias);
  ASSERT_TRUE(project);
  EXPECT_EQ(project->path(), *dot);
  // The project keeps the spelling it was asked for, although its data folder comes from the
  // resolved path.
  EXPECT_EQ(project->folder(), alias);
  EXPECT_EQ(&project->data(), &data);
  EXPECT_FALSE(data.resolve_project((projects / "missing").string()));
}

// The data folder found for a spelling is remembered, and each use checks it against the disk
// first: what is removed or loosened is made again, a link pointed elsewhere finds the other one.
TEST_F(DataFolderTest, ARememberedProjectDataFolderIsCheckedOnEveryUse) {
  TempDir projects;
  std::filesystem::create_directories(projects / "one");
  std::filesystem::create_directories(projects / "two");
  std::filesystem::create_directory_symlink(projects / "one", projects / "current");
  const std::string current = (projects / "current").string();
  auto one = data.project_data_dir(current);
  ASSERT_TRUE(one);
  // Answers 0 when the folder is missing, which can't equal 0700, so a folder that wasn't made
  // again fails the mode check too.
  const auto req_mode = [&] {
    struct stat st {};
    return ::stat((*one / "req").c_str(), &st) == 0 ? st.st_mode & 0777 : 0u;
  };

  const std::function<void()> changes[] = {
      [&] { std::filesystem::remove_all(home.path() / ".lumo" / "projects"); },
      [&] { std::filesystem::remove_all(*one / "screenshots"); },
      [&] { std::filesystem::permissions(*one / "req", std::filesystem::perms::all); },
  };
  // The changes run one after another on the same folder, so each starts from what the previous
  // lookup repaired.
  for (std::size_t i = 0; i < std::size(changes); ++i) {
    changes[i]();
    EXPECT_EQ(data.project_data_dir(current), one) << i;
    EXPECT_THAT(list_names(*one), ElementsAre("req", "screenshots")) << i;
    EXPECT_TRUE(std::filesystem::is_directory(*one / "req")) << i;
    EXPECT_EQ(req_mode(), 0700u) << i;
  }
  // A file in place of "req" is refused, as it is when nothing was remembered.
  std::filesystem::remove_all(*one / "req");
  write_text(*one / "req", "not a folder");
  EXPECT_EQ(data.project_data_dir(current), std::nullopt);
  // The refusal isn't remembered: once the file is gone, the same spelling works again and "req"
  // is made anew.
  std::filesystem::remove(*one / "req");
  EXPECT_EQ(data.project_data_dir(current), one);

  std::filesystem::remove(projects / "current");
  std::filesystem::create_directory_symlink(projects / "two", projects / "current");
  auto two = data.project_data_dir(current);
  ASSERT_TRUE(two);
  EXPECT_NE(two, one);
  // The link and the direct path lead to the same data folder, because the name is derived from
  // where the link points.
  EXPECT_EQ(two, data.project_data_dir((projects / "two").string()));

  std::filesystem::remove(projects / "current");
  EXPECT_EQ(data.project_data_dir(current), std::nullopt);

  // Many threads at once agree on the folder.
  std::vector<std::optional<std::filesystem::path>> found(8);
  std::vector<std::thread> threads;
  // Each thread writes only its own slot, and the vector already has its full size, so the
  // references stay valid and no lock is needed.
  for (auto& slot : found)
    threads.emplace_back([&] {
      // The slot keeps the last of 50 answers, so the check below compares the final result of
      // each thread.
      for (int n = 0; n < 50; ++n)
        slot = data.project_data_dir((projects / "one").string());
    });
  for (auto& thread : threads)
    thread.join();
  for (const auto& slot : found)
    EXPECT_EQ(slot, one);
}

// A reader's lookup uses the remembered folder while the project folder is the same one, and
// leaves "req" and "screenshots" alone; another folder behind the spelling, or none remembered,
// goes the full way.
TEST_F(DataFolderTest, AReadersLookupChecksOnlyTheProjectFolder) {
  TempDir projects;
  std::filesystem::create_directories(projects / "one");
  std::filesystem::create_directories(projects / "two");
  std::filesystem::create_directory_symlink(projects / "one", projects / "current");
  const std::string current = (projects / "current").string();

  // Nothing remembered yet: the full lookup, which makes the folders.
  auto first = data.resolve_project_to_read(current);
  ASSERT_TRUE(first);
  const std::filesystem::path one = first->path();
  EXPECT_THAT(list_names(one), ElementsAre("req", "screenshots"));

  // Removing a subfolder shows which lookup ran: the full one would put it back, the reader's
  // leaves it missing.
  std::filesystem::remove_all(one / "screenshots");
  auto again = data.resolve_project_to_read(current);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->path(), one);
  EXPECT_THAT(list_names(one), ElementsAre("req"));
  // A writer's lookup still puts it back.
  EXPECT_EQ(data.project_data_dir(current), one);
  EXPECT_THAT(list_names(one), ElementsAre("req", "screenshots"));

  // The spelling stays the same while its target changes, so an answer taken from memory alone
  // would still be the first folder.
  std::filesystem::remove(projects / "current");
  std::filesystem::create_directory_symlink(projects / "two", projects / "current");
  auto two = data.resolve_project_to_read(current);
  ASSERT_TRUE(two);
  EXPECT_NE(two->path(), one);
  EXPECT_EQ(two->path(), data.project_data_dir((projects / "two").string()));
  std::filesystem::remove(projects / "current");
  // Folders already made for both targets don't help once the link itself is gone: a project that
  // can't be found has no answer.
  EXPECT_FALSE(data.resolve_project_to_read(current));
}

TEST_F(DataFolderTest, ProjectTasksAndTranscript) {
  TempDir project;
  auto folder = data.project_data_dir(project.path().string());
  ASSERT_TRUE(folder);
  EXPECT_EQ(data.read_project_tasks(project.path().string()), std::nullopt);
  write_text(*folder / "tasks.json", " \n ");
  // A file holding only white space counts as having no tasks. Other content comes back unchanged,
  // with its outer blanks, as the next check shows.
  EXPECT_EQ(data.read_project_tasks(project.path().string()), std::nullopt);
  write_text(*folder / "tasks.json", " [] \n");
  EXPECT_EQ(data.read_project_tasks(project.path().string()), " [] \n");

  EXPECT_TRUE(data.project_transcript_lines(project.path().string()).empty());
  // A byte that is not UTF-8 costs only its own text, not its line.
  write_text(*folder / "transcript.jsonl",
             "{\"kind\":\"user\"}\r\nnot json\n{\"kind\":\"agent\",\"text\":\"a\xff\"}\n");
  auto lines = data.project_transcript_lines(project.path().string());
  // Of the three lines, "not json" is skipped and the other two remain. The carriage return at the
  // end of the first does no harm.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1]["kind"], "agent");
  // The invalid byte is replaced by U+FFFD, and the "a" before it is kept.
  EXPECT_EQ(lines[1]["text"], "a\uFFFD");
}

TEST_F(DataFolderTest, ASettingsBooleanIsOnlyAJsonBoolean) {
  EXPECT_TRUE(base::bool_or(data.read_config(), "review_before_send", true));  // no settings file
  ASSERT_TRUE(data.config_file_path());
  write_text(*data.config_file_path(), R"({"a": false, "b": "false", "c": 0, "d": null, "e": true})");
  struct Case {
    const char* key;
    bool fallback;
    bool expected;
  };
  // Rows "b" and "c" have the fallback true, so turning the text "false" or the number 0 into a
  // boolean would give false and fail. A null and a missing key give the fallback too.
  const Case cases[] = {{"a", true, false},  {"b", true, true},  {"c", true, true},
                        {"d", false, false}, {"e", false, true}, {"missing", true, true}};
  for (const auto& c : cases)
    EXPECT_EQ(base::bool_or(data.read_config(), c.key, c.fallback), c.expected) << c.key;
}

}  // namespace
}  // namespace lumo::platform
