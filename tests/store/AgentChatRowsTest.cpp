/*
 * Checks how agent sessions and workspaces become JSON rows for display, using chats, deletions
 * and workspaces saved in a real store. The first test saves the records, passes a session list to
 * `agent_chat_rows` and compares the full output, then asks `imported_chat_ids` about the same
 * records. The saves have to come first, since both functions look the chats up through `data` and
 * `folder`. The second test passes workspaces straight to `workspace_rows` and looks at the status
 * each row carries.
 */
#include "store/AgentChatRows.h"

#include "StoreFixture.h"
#include "store/ChatDeletion.h"
#include "store/WorkspaceStore.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace lumo::store {
namespace {

using records::Workspace;
namespace fs = std::filesystem;

class AgentChatRowsTest : public StoreTest {
 protected:
  // Saves the workspace as well as returning it, so calling this for its side effect alone is
  // enough. `naming` marks a workspace whose name is not shown yet.
  Workspace worktree(const std::string& id, const std::string& name, const fs::path& directory,
                     bool naming = false) {
    Workspace w;
    w.id = id;
    w.folder = folder;
    w.name = name;
    w.directory = directory.string();
    w.branch = "lumo/" + name;
    w.base_branch = "main";
    w.state = "active";
    w.created = 1;
    w.updated = 1;
    w.naming = naming;
    save_workspace(data, w);
    return w;
  }

  // The fixed time, count and harness reappear unchanged in the expected rows, so only id, title
  // and folder matter to a case.
  AgentChat session(const std::string& id, const std::string& title, const std::string& cwd) {
    return AgentChat{.id = id,
                     .title = title,
                     .cwd = cwd,
                     .updated = 50,
                     .msg_count = 4,
                     .harness = records::HarnessId::Codex};
  }
};

TEST_F(AgentChatRowsTest, RowsOfTheAgentsSessions) {
  const fs::path nile = project / "wt" / "nile";
  const fs::path fresh = project / "wt" / "fresh";
  // A session started in a subfolder must still be assigned to the workspace around it, so
  // `nile/sub` gives "nile".
  fs::create_directories(nile / "sub");
  fs::create_directories(fresh);
  worktree("w1", "nile", nile);
  // While `naming` is set, the row shows "new chat" instead of "andes".
  worktree("w2", "andes", fresh, /*naming=*/true);
  Workspace root;
  root.id = "main";
  root.folder = folder;
  root.name = "main";
  root.directory = folder;
  root.state = "active";
  root.implicit = true;
  save_workspace(data, root);

  records::Session linked = make_chat("chat-1");
  linked.harness_session_id = "agent-1";
  linked.title = "My chat";
  // An earlier agent id does not count as a link: `agent-old` is reported as "new" below and is
  // not found by `imported_chat_ids`.
  linked.prior_agent_ids = {"agent-old"};
  save_session(data, folder, linked);
  make_chat("agent-2");  // linked through its own id, no title
  write_deleted_chats(data, folder, {records::Deleted{"agent-3", "codex", "gone", 1}});
  // `agent-3` is now both deleted and linked to a saved chat. The deletion wins, so its state is
  // "deleted" and not "in_lumo".
  records::Session deleted_but_linked = make_chat("chat-3");
  deleted_but_linked.harness_session_id = "agent-3";
  save_session(data, folder, deleted_but_linked);

  // Six sessions give four rows in the same order. The second `agent-1` is dropped in favour of
  // the first, and the session with an empty id is skipped.
  const std::vector<AgentChat> sessions = {
      session("agent-1", "agent's title", (nile / "sub").string()),
      session("agent-2", "second", fresh.string()),
      session("agent-1", "repeated", folder),
      session("", "no id", folder),
      session("agent-3", "third", folder),
      session("agent-old", "used before", (project / "elsewhere").string()),
  };
  nlohmann::ordered_json rows = agent_chat_rows(data, folder, sessions);
  // Comparing dumps of ordered JSON also fixes the order of the keys. "My chat" replaces the
  // agent's own title, while `agent-2`, whose chat has no title, keeps "second".
  EXPECT_EQ(rows.dump(), nlohmann::ordered_json::parse(R"([
      {"id":"agent-1","harness":"codex","title":"My chat","updated":50,"msg_count":4,"workspace":"nile","state":"in_lumo"},
      {"id":"agent-2","harness":"codex","title":"second","updated":50,"msg_count":4,"workspace":"new chat","state":"in_lumo"},
      {"id":"agent-3","harness":"codex","title":"third","updated":50,"msg_count":4,"workspace":null,"state":"deleted"},
      {"id":"agent-old","harness":"codex","title":"used before","updated":50,"msg_count":4,"workspace":null,"state":"new"}
    ])")
                             .dump());

  // `agent-1` is found through the link in `chat-1` and `agent-2` through its own chat id.
  EXPECT_EQ(imported_chat_ids(data, folder, {"agent-1", "agent-2", "nobody"}).size(), 2u);
  EXPECT_EQ(imported_chat_ids(data, folder, {"agent-old"}), std::vector<std::string>{});
  // A chat's own id is enough, even when the chat is also linked to another agent id.
  EXPECT_EQ(imported_chat_ids(data, folder, {"chat-3"}), std::vector<std::string>{"chat-3"});
}

TEST_F(AgentChatRowsTest, WorkspaceRowsGetAPlaceholderStatus) {
  const fs::path there = project / "wt" / "there";
  fs::create_directories(there);
  Workspace present = worktree("w1", "nile", there);
  // This folder is never created, which is what makes `exists` false below.
  Workspace gone = worktree("w2", "andes", project / "wt" / "gone");
  // A status that is already present must pass through whole, without placeholder fields being
  // merged in.
  Workspace with_status = present;
  with_status.git_status = records::JsonValue::parse(R"({"changed":3})");

  nlohmann::ordered_json rows = workspace_rows({present, gone, with_status});
  EXPECT_EQ(rows[0]["git_status"].dump(),
            R"({"exists":true,"changed":0,"pending":0,"ahead":0,"branch":"lumo/nile"})");
  EXPECT_EQ(rows[1]["git_status"]["exists"], false);
  EXPECT_EQ(rows[2]["git_status"].dump(), R"({"changed":3})");
  EXPECT_EQ(rows[0]["id"], "w1");
  // The placeholder adds exactly one key, `git_status`, to the workspace's normal JSON form.
  EXPECT_EQ(rows[0].size(), records::workspace_to_value(present).size() + 1);
}

}  // namespace
}  // namespace lumo::store
