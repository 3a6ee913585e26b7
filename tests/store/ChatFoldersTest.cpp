/*
 * Checks how a project folder and a chat id become a folder on disk, which of the calls create it,
 * and what a call costs in project lookups. The first tests build a DataFolder over an empty home,
 * so whatever appears there was made by the call under test. The last one works on the chats of
 * StoreTest and compares data.project_lookups() before and after each call. Its steps build on
 * each other: later counts of lines and chats depend on what the earlier calls wrote.
 */
#include "store/ChatFolders.h"

#include "CaptureLogger.h"
#include "FakeClock.h"
#include "Matchers.h"
#include "StoreFixture.h"
#include "TempDir.h"
#include "platform/DataFolder.h"
#include "store/ChatDeletion.h"
#include "store/Transcript.h"
#include "store/WorkspaceStore.h"

#include <nlohmann/json.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

namespace lumo::store {
namespace {

using lumo::testing::CaptureLogger;
using lumo::testing::FakeClock;
using lumo::testing::list_names;
using lumo::testing::TempDir;
using ::testing::ElementsAre;

TEST(ChatFolders, InvalidIdsNameNoFolderAndCreateNothing) {
  TempDir home, project;
  FakeClock clock;
  CaptureLogger log;
  platform::DataFolder data(home.path(), clock, log);
  // Covers the empty id, dots, both slashes, control characters, a space, a character outside
  // ASCII and a length of 129, one more than the longest id accepted. The id with a zero byte is
  // given its length of 3, since a plain literal would end at that byte and test "a" instead.
  const std::string ids[] = {"",
                             ".",
                             "..",
                             "a/b",
                             "../x",
                             "a\\b",
                             std::string("a\0b", 3),
                             "a\nb",
                             "a\tb",
                             "\x7f",
                             std::string(129, 'x'),
                             "caf\xc3\xa9",
                             "a b"};
  for (const auto& id : ids)
    EXPECT_EQ(session_dir(data, project.path().string(), id), std::nullopt) << id;
  // Not even the project's own folders are there: a bad id is refused before anything is created.
  EXPECT_TRUE(list_names(home.path()).empty());
}

TEST(ChatFolders, AChatFolderOfANewProjectCreatesItsFolders) {
  TempDir home, project;
  FakeClock clock;
  CaptureLogger log;
  platform::DataFolder data(home.path(), clock, log);
  std::string sid = "2f0c6a3e-9b1d-4c52-8f6e-1a2b3c4d5e6f";
  auto folder = session_dir(data, project.path().string(), sid);
  ASSERT_TRUE(folder);
  EXPECT_EQ(folder->filename(), sid);
  // The chat's folder lies in "sessions", so two levels up is the project's data folder; the first
  // request makes its sibling folders too.
  EXPECT_THAT(list_names(folder->parent_path().parent_path()), ElementsAre("req", "screenshots", "sessions"));
  // Asking again for a folder that now exists gives the same path and is no error.
  EXPECT_EQ(session_dir(data, project.path().string(), sid), folder);
  EXPECT_TRUE(session_dir(data, project.path().string(), std::string(128, 'x')));
  // A project directory that does not exist gets no data folder.
  EXPECT_EQ(sessions_dir(data, (project.path() / "missing").string()), std::nullopt);
}

// A reader asks where a chat's folder is without creating it or its parents: a window following
// a deleted chat must not bring its folders back.
TEST(ChatFolders, TheReadersPathCreatesNothing) {
  TempDir home, project;
  FakeClock clock;
  CaptureLogger log;
  platform::DataFolder data(home.path(), clock, log);
  const std::string sid = "2f0c6a3e-9b1d-4c52-8f6e-1a2b3c4d5e6f";
  auto folder = chat_folder_path(data, project.path().string(), sid);
  ASSERT_TRUE(folder);
  EXPECT_EQ(folder->filename(), sid);
  // The parent is checked, not only the chat's folder, since creating either would leave traces of
  // a deleted chat.
  EXPECT_FALSE(std::filesystem::exists(folder->parent_path()));
  // The creating call must arrive at the same path, or readers and writers would work in different
  // folders.
  EXPECT_EQ(session_dir(data, project.path().string(), sid), folder);
  EXPECT_TRUE(std::filesystem::is_directory(*folder));
}

class ChatFoldersLookups : public StoreTest {};

// Each call that reads or writes a project's files looks its data folder up once, however many of
// its files it touches (an appended line also raises the chat's times in its record); a caller
// that has looked the project up hands it on and costs none more. A chat id that is none looks
// nothing up.
TEST_F(ChatFoldersLookups, EachCallLooksTheProjectUpOnce) {
  const std::string sid = "chat-1";
  make_chat(sid);
  records::Session imported = make_chat("chat-2");
  // Of the two chats only this one has an agent session id, and nothing is appended to its
  // transcript; the import check below expects to count one chat.
  imported.harness_session_id = "agent-2";
  save_session(data, folder, imported);
  const std::vector<std::string> chats = {sid, "chat-2"};
  using Json = nlohmann::ordered_json;
  const Json user = {{"kind", "user"}, {"text", "hi"}};
  struct Case {
    const char* name;
    std::function<void()> call;
    std::uint64_t lookups;
  };
  // The order matters: the appends fill the transcript of chat-1 before the import check and the
  // deletion run. The deletion's callback reports success without moving anything, so the chat's
  // folder is still there for the checks after the loop.
  const Case cases[] = {
      {"load", [&] { (void)load_session(data, folder, sid); }, 1},
      {"append a line", [&] { (void)append_transcript_entry(data, folder, sid, user); }, 1},
      {"append lines",
       [&] {
         const EntryText line{.object = R"({"kind":"user","text":"hi"})", .activity = true};
         (void)append_transcript_texts(data, folder, sid, {line, line});
       },
       1},
      {"append a note",
       [&] {
         (void)append_transcript_note(data, folder, sid, {Json{{"ts", 5}, {"kind", "user"}}});
       },
       1},
      {"list", [&] { (void)list_sessions(data, folder); }, 1},
      {"mark imported", [&] { EXPECT_EQ(check_session_transcripts(data, folder, chats), 1u); }, 1},
      {"delete",
       [&] { (void)mark_chat_deleted(data, folder, sid, [](const auto&) { return Result<void>{}; }); }, 1},
      {"not a chat id", [&] { (void)load_session(data, folder, "../x"); }, 0},
      {"not a chat id, appended", [&] { (void)append_transcript_entry(data, folder, "a b", user); }, 0},
  };
  for (const Case& c : cases) {
    // The counter runs on through the whole test, so each call is judged by the difference.
    const std::uint64_t before = data.project_lookups();
    c.call();
    EXPECT_EQ(data.project_lookups() - before, c.lookups) << c.name;
  }
  // One line from the single append, two from the pair and one note make 4; the append with the
  // bad id adds none.
  EXPECT_EQ(read_transcript(data, folder, sid).size(), 4u);

  auto project = data.resolve_project(folder);
  ASSERT_TRUE(project);
  // Taken after resolve_project, so that only lookups made by the calls that are handed the
  // project would show.
  const std::uint64_t before = data.project_lookups();
  records::Session made = create_session(*project, "codex");
  EXPECT_EQ(load_session(*project, made.id)->harness, "codex");
  EXPECT_TRUE(rewrite_transcript(*project, made.id, {user}));
  EXPECT_EQ(read_transcript(*project, made.id).size(), 1u);
  // chat-1, chat-2 and the new one: chat-1 is still listed because its folder was never moved.
  EXPECT_EQ(list_sessions(*project).size(), 3u);
  EXPECT_EQ(data.project_lookups(), before);
  // What the handed-on forms wrote, the others read.
  EXPECT_EQ(load_session(data, folder, made.id)->folder, folder);
}

}  // namespace
}  // namespace lumo::store
