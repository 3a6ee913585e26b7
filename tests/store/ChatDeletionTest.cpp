#include "store/ChatDeletion.h"

#include "Matchers.h"
#include "StoreFixture.h"

#include <gmock/gmock.h>

namespace lumo::store {
namespace {

using records::Deleted;
using ::testing::ElementsAre;
using testing::FailsWith;
using ::testing::HasSubstr;
using testing::IsOk;
using testing::list_names;
using testing::read_text;
using testing::write_text;

class ChatDeletionTest : public StoreTest {
 protected:
  // Not made until the first chat is moved, so a test can tell from its absence that no move took
  // place.
  std::filesystem::path trash = home / "trash";
  // Moves what it is given into the test's trash folder, as the desktop's trash does.
  MoveToTrash to_trash = [this](const std::filesystem::path& path) -> Result<void> {
    // The rename needs its target's parent to exist; a folder already there from an earlier
    // deletion is no error.
    std::filesystem::create_directories(trash);
    std::filesystem::rename(path, trash / path.filename());
    return {};
  };
};

TEST_F(ChatDeletionTest, DeletingRecordsTheAgentSessionAndTrashesTheFolder) {
  records::Session s = make_chat("chat-1");
  s.harness_session_id = "agent-1";
  s.title = "First";
  save_session(data, folder, s);
  make_chat("chat-2");

  ASSERT_THAT(mark_chat_deleted(data, folder, "chat-1", to_trash), IsOk());
  // Moved on between the two deletions, so that each entry shows the time of its own deletion.
  clock.set_wall(2'000'000);
  ASSERT_THAT(mark_chat_deleted(data, folder, "chat-2", to_trash), IsOk());
  // The chat's own id too: its agent's first session may have been called so.
  EXPECT_THAT(read_deleted_chats(data, folder), ElementsAre(Deleted{"chat-1", "claude", "First", 1'000'000},
                                                            Deleted{"agent-1", "claude", "First", 1'000'000},
                                                            Deleted{"chat-2", "claude", "", 2'000'000}));
  EXPECT_THAT(list_names(trash), ElementsAre("chat-1", "chat-2"));
  EXPECT_TRUE(list_sessions(data, folder).empty());
  EXPECT_THAT(mark_chat_deleted(data, folder, "chat-1", to_trash), FailsWith("no such chat"));
}

TEST_F(ChatDeletionTest, DeletingTheSameAgentSessionAgainKeepsOneNewerEntryAtTheEnd) {
  write_deleted_chats(data, folder, {{"x", "codex", "", 5}, {"y", "codex", "", 6}});
  make_chat("x");
  ASSERT_THAT(mark_chat_deleted(data, folder, "x", to_trash), IsOk());
  // The older entry for "x" is gone although its harness was codex and the chat's is claude: the
  // id alone decides what is replaced. The new entry goes to the end, behind "y".
  EXPECT_THAT(read_deleted_chats(data, folder),
              ElementsAre(Deleted{"y", "codex", "", 6}, Deleted{"x", "claude", "", 1'000'000}));
}

TEST_F(ChatDeletionTest, ATrashRefusalKeepsTheChat) {
  make_chat("s");
  auto refuse = [](const std::filesystem::path&) -> Result<void> { return Error("The trash is off."); };
  EXPECT_THAT(mark_chat_deleted(data, folder, "s", refuse), FailsWith("The trash is off."));
  EXPECT_EQ(list_sessions(data, folder).size(), 1u);
  // The entry is there although the chat was never moved: it is written before the trash is asked,
  // and a refusal does not take it back.
  EXPECT_THAT(deleted_chat_ids(data, folder), ElementsAre("s"));
}

TEST_F(ChatDeletionTest, AChatWhoseEntryCanNotBeRecordedIsKept) {
  make_chat("s");
  // A folder where the list belongs: it can be neither read nor replaced.
  std::filesystem::create_directories(project_dir() / "deleted.json");
  EXPECT_FALSE(mark_chat_deleted(data, folder, "s", to_trash));
  EXPECT_EQ(list_sessions(data, folder).size(), 1u) << "a trashed chat without its entry would be imported again";
  // The entry comes first, so a failure to write it ends the deletion before the trash callback
  // runs.
  EXPECT_FALSE(std::filesystem::exists(trash));
}

TEST_F(ChatDeletionTest, DeletedListReadingAndForgetting) {
  const auto file = project_dir() / "deleted.json";
  write_text(file, R"([{"id":"a","harness":"pi","at":3},{"id":"b","harness":"pi","title":"B","at":4}])");
  EXPECT_THAT(read_deleted_chats(data, folder),
              ElementsAre(Deleted{"a", "pi", "", 3}, Deleted{"b", "pi", "B", 4}));
  // The result counts entries removed, not ids asked for: "zz" is in no entry, so {"zz"} gives 0
  // and {"a", "zz"} gives 1.
  EXPECT_EQ(forget_deleted_chat(data, folder, {"zz"}), 0u);
  EXPECT_EQ(forget_deleted_chat(data, folder, {"a", "zz"}), 1u);
  EXPECT_THAT(deleted_chat_ids(data, folder), ElementsAre("b"));

  write_text(file, R"([{"id":"a","harness":"pi"}])");  // no "at": the whole list is refused
  EXPECT_TRUE(read_deleted_chats(data, folder).empty());
}

TEST_F(ChatDeletionTest, AListThatDoesNotReadIsSetAsideBeforeItIsReplaced) {
  const auto file = project_dir() / "deleted.json";
  // Without "at" the list is refused when read, yet its bytes must outlive the write that the
  // deletion makes.
  const std::string unreadable = R"([{"id":"keep-me","harness":"pi"}])";
  write_text(file, unreadable);
  make_chat("s");
  ASSERT_THAT(mark_chat_deleted(data, folder, "s", to_trash), IsOk());
  EXPECT_THAT(deleted_chat_ids(data, folder), ElementsAre("s"));
  EXPECT_EQ(read_text(project_dir() / "deleted.json.bad-1000000"), unreadable);
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_THAT(log.lines()[0], HasSubstr("deleted.json couldn't be read"));
}

TEST_F(ChatDeletionTest, AgentInternalIds) {
  // The empty id is skipped, so three ids count as two; the file holds them sorted, whatever order
  // they came in.
  EXPECT_EQ(add_agent_internal_ids(data, folder, {"b", "", "a"}), 2u);
  const auto file = project_dir() / "agent_internal.json";
  EXPECT_EQ(read_text(file), "[\n  \"a\",\n  \"b\"\n]");
  // Compared after the next call to show that adding an id already listed does not write the file
  // again.
  const auto written = std::filesystem::last_write_time(file);
  EXPECT_EQ(add_agent_internal_ids(data, folder, {"a"}), 0u);
  EXPECT_EQ(std::filesystem::last_write_time(file), written);
  EXPECT_THAT(read_agent_internal_ids(data, folder), ElementsAre("a", "b"));

  // One element that is not a string has the whole list refused, "a" included; the next addition
  // starts a new list and keeps these bytes under the .bad name.
  write_text(file, R"(["a", 1])");
  EXPECT_TRUE(read_agent_internal_ids(data, folder).empty());
  EXPECT_EQ(add_agent_internal_ids(data, folder, {"c"}), 1u);
  EXPECT_EQ(read_text(project_dir() / "agent_internal.json.bad-1000000"), R"(["a", 1])");
}

}  // namespace
}  // namespace lumo::store
