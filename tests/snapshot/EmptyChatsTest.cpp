// Chats that were never used are removed, with the workspace made for them when nothing else
// needs it; anything that shows use, in the folder or the record, keeps the chat.
#include "snapshot/EmptyChats.h"

#include "../workspace/WorkspaceFixture.h"
#include "Matchers.h"
#include "store/ChatFolders.h"
#include "workspace/WorkspaceCreation.h"

#include <gtest/gtest.h>

namespace lumo::snapshot {
namespace {

namespace fs = std::filesystem;
using testing::HasValue;
using testing::write_text;

// Deletes the record, as the workspace code would with the worktree and branch too.
class RecordedDeletion final : public WorkspaceDeletion {
 public:
  explicit RecordedDeletion(const platform::DataFolder& data) : m_data(data) {}
  Result<void> delete_workspace(std::string_view project_folder, std::string_view id) override {
    // The id is noted before the failure is decided, so this list holds attempts, including those
    // that fail.
    deleted.emplace_back(id);
    if (fail) return Error("the worktree is locked");
    store::remove_workspace_record(m_data, project_folder, id);
    return {};
  }
  void before_remove(std::string_view sid) override { ending.emplace_back(sid); }
  std::vector<std::string> deleted;
  std::vector<std::string> ending;  // the chats whose side work was ended
  // Once set, it makes each later deletion fail with the same error and leave the record in place.
  bool fail = false;

 private:
  // Held by reference, so the data folder has to outlive this object.
  const platform::DataFolder& m_data;
};

class EmptyChatsTest : public testing::WorkspaceTest {
 protected:
  fs::path chat_folder(const std::string& sid) { return *store::chat_folder_path(data, folder, sid); }
  Result<bool> remove(const std::string& sid) { return remove_chat_if_empty(data, git, deletion, folder, sid); }

  // data belongs to the base fixture, which is built before this member and destroyed after it, so
  // the reference stays valid.
  RecordedDeletion deletion{data};
};

TEST_F(EmptyChatsTest, WhatCountsAsContent) {
  // A set-up line that succeeded is no sign of use. The rows below add it to other lines to show
  // that it doesn't hide them either.
  const std::string ok = "{\"kind\":\"setup\",\"status\":\"ok\",\"ts\":1}\n";
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;  // a name ending in "/" is a folder
    bool content;
  } cases[] = {
      {"only the record", {}, false},
      {"an empty transcript", {{"transcript.jsonl", ""}}, false},
      {"set-up lines and blank lines", {{"transcript.jsonl", ok + "\n  \n" + ok}}, false},
      {"a failed set-up", {{"transcript.jsonl", ok + "{\"kind\":\"setup\",\"status\":\"failed\"}\n"}}, true},
      {"a status that isn't text", {{"transcript.jsonl", "{\"kind\":\"setup\",\"status\":1}\n"}}, true},
      {"a user entry", {{"transcript.jsonl", "{\"kind\":\"user\",\"text\":\"hi\"}\n"}}, true},
      {"a line that doesn't parse", {{"transcript.jsonl", ok + "{\"kind\":\n"}}, true},
      {"an empty other file", {{"tasks.json", ""}}, false},
      {"another file", {{"memory.md", "x"}}, true},
      {"a sub-folder", {{"uploads/", ""}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row gets a chat of its own, so one that was kept can't affect the next. They all work
    // in the project's own workspace, which is why no deletion may be recorded by the end.
    const std::string sid = add_chat("main");
    for (const auto& [name, text] : c.files) {
      if (name.ends_with('/'))
        fs::create_directories(chat_folder(sid) / name);
      else
        write_text(chat_folder(sid) / name, text);
    }
    // The answer covers the chat's whole folder, not just the transcript: memory.md with one
    // letter in it counts, and so does an empty sub-folder.
    EXPECT_EQ(transcript_has_messages(data, folder, sid), c.content);
    // remove answers whether the chat went, so it is the opposite of having content.
    EXPECT_THAT(remove(sid), HasValue(!c.content));
    EXPECT_EQ(fs::exists(chat_folder(sid)), c.content);
  }
  EXPECT_FALSE(transcript_has_messages(data, folder, "gone"));
  // A name that isn't a chat id is taken as having content, the answer that keeps things, while a
  // well-formed id with no chat behind it has none.
  EXPECT_TRUE(transcript_has_messages(data, folder, "../app")) << "no chat id: kept";
  // A chat that is already gone is no error: nothing was removed, so the answer is false.
  EXPECT_THAT(remove("gone"), HasValue(false));
  EXPECT_TRUE(deletion.deleted.empty()) << "the project's own workspace is never deleted";
}

TEST_F(EmptyChatsTest, SignsOfUseInTheRecordKeepTheChat) {
  // Each use sets a single field on an otherwise unused chat, so that field alone has to keep it.
  std::vector<std::pair<const char*, std::function<void(records::Session&)>>> uses = {
      {"messages", [](records::Session& s) { s.msg_count = 1; }},
      {"an agent session", [](records::Session& s) { s.harness_session_id = "abc"; }},
      {"a pending note", [](records::Session& s) { s.pending_note = "later"; }},
      {"imported", [](records::Session& s) { s.imported = true; }},
      {"pinned", [](records::Session& s) { s.pinned = "1"; }},
      {"archived", [](records::Session& s) { s.archived = true; }},
      {"named by the user", [](records::Session& s) { s.title_source = "user"; }},
      {"running", [](records::Session& s) { s.status = "running"; }},
  };
  for (auto& [name, use] : uses) {
    SCOPED_TRACE(name);
    const std::string sid = add_chat("main");
    // The change is written to the stored record, because remove is given only the id and has to
    // find the sign of use there.
    store::update_session(data, folder, sid, [&](records::Session& s) {
      use(s);
      return store::Save::Yes;
    });
    EXPECT_THAT(remove(sid), HasValue(false));
    EXPECT_TRUE(fs::exists(chat_folder(sid) / "session.json"));
  }
}

TEST_F(EmptyChatsTest, AWorkspaceGoesWithItsLastEmptyChat) {
  records::Workspace shared = add_worktree("shared");
  const std::string first = add_chat(shared.id);
  const std::string second = add_chat(shared.id);
  EXPECT_THAT(remove(first), HasValue(true));
  EXPECT_TRUE(deletion.deleted.empty()) << "the second chat still works in it";
  EXPECT_THAT(remove(second), HasValue(true));
  // The workspace is deleted once, with the second chat. Removing the first didn't ask for it.
  EXPECT_EQ(deletion.deleted, std::vector<std::string>{shared.id});

  records::Workspace changed = add_worktree("changed");
  // An uncommitted file is enough to keep the worktree, and its chat with it.
  write_text(fs::path(changed.directory) / "work.txt", "started\n");
  const std::string with_changes = add_chat(changed.id);
  EXPECT_THAT(remove(with_changes), HasValue(false));
  // Committing leaves the worktree with no pending changes, but now the branch holds work of its
  // own, so the answer must stay false.
  testing::commit_all(changed.directory, "committed on its branch");
  EXPECT_THAT(remove(with_changes), HasValue(false));
  EXPECT_TRUE(fs::exists(chat_folder(with_changes)));
  // Only the chats that went had their terminals and runs ended; the kept one keeps them.
  EXPECT_EQ(deletion.ending, (std::vector<std::string>{first, second}));

  // A worktree still being made for its new chat can't go yet: the chat waits for a later sweep.
  auto being_made = workspace::reserve_workspace(context, folder);
  ASSERT_TRUE(being_made) << being_made.error().message();
  const std::string waits = add_chat(being_made->id);
  // Waiting is a plain false, not an error.
  EXPECT_THAT(remove(waits), HasValue(false));
  EXPECT_TRUE(fs::exists(chat_folder(waits)));

  records::Workspace locked = add_worktree("locked");
  const std::string stays = add_chat(locked.id);
  // Set last, since it stays on for the rest of the test and would fail the deletions above.
  deletion.fail = true;
  // The deletion's own message reaches the caller. The chat may go only after its workspace has,
  // or a failure here would leave a workspace without its chat.
  EXPECT_THAT(remove(stays), testing::FailsWith("the worktree is locked"));
  EXPECT_TRUE(fs::exists(chat_folder(stays))) << "a failed workspace deletion leaves the chat";
}

}  // namespace
}  // namespace lumo::snapshot
