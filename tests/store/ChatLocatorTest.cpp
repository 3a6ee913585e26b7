/*
 * Finds a chat by its id alone, going through the projects in the recent_projects setting, and
 * checks the folder and label that come back. The label depends on the chat's workspace first: one
 * still being named gives "new chat", and a named one that is not implicit gives its name.
 * Otherwise the chat's title is used, and "New session" where that is empty.
 */
#include "store/ChatLocator.h"

#include "StoreFixture.h"
#include "store/ChatStore.h"
#include "store/WorkspaceStore.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace lumo::store {
namespace {

class ChatLocatorTest : public StoreTest {
 protected:
  testing::TempDir second;
  void recent(const std::vector<std::string>& folders) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const std::string& f : folders) list.push_back({{"folder", f}, {"name", "p"}});
    ASSERT_TRUE(data.write_config_value("recent_projects", list).has_value());
  }
  // Each workspace gets the same name, so a label other than "login-fix" shows that a flag kept
  // the name from being used.
  void workspace(const std::string& id, bool implicit, bool naming) {
    records::Workspace w;
    w.id = id;
    w.folder = folder;
    w.name = "login-fix";
    w.implicit = implicit;
    w.naming = naming;
    save_workspace(data, w);
  }
};

TEST_F(ChatLocatorTest, FindsTheProjectAndLabelsTheChat) {
  const std::string other = second.path().string();
  // The project without chats is listed first, so the search has to go on past it.
  recent({other, folder});
  records::Session titled = make_chat("titled");
  titled.title = "  Fix login ";
  save_session(data, folder, titled);
  make_chat("untitled");
  records::Session named = make_chat("named");
  named.workspace_id = "w1";
  save_session(data, folder, named);
  workspace("w1", false, false);
  records::Session naming = make_chat("naming");
  naming.workspace_id = "w2";
  // A title is set to show that a workspace still being named wins over it.
  naming.title = "t";
  save_session(data, folder, naming);
  workspace("w2", false, true);
  records::Session root = make_chat("root");
  root.workspace_id = "main";
  root.title = "on root";
  save_session(data, folder, root);
  workspace("main", true, false);
  records::Session gone = make_chat("gone");
  // No workspace with this id is saved; the label falls back to the title.
  gone.workspace_id = "w9";
  gone.title = "lost workspace";
  save_session(data, folder, gone);

  struct Case {
    std::string sid;
    ChatLocation expected;
  };
  const std::vector<Case> cases = {
      {"titled", {folder, "  Fix login "}}, {"untitled", {folder, "New session"}}, {"named", {folder, "login-fix"}},
      {"naming", {folder, "new chat"}},     {"root", {folder, "on root"}},         {"gone", {folder, "lost workspace"}},
      {"unknown", {"", "unknown"}},
  };
  for (const Case& c : cases) EXPECT_EQ(recent_projects_chats(data, c.sid), c.expected) << c.sid;

  // The title comes back as stored, spaces included; an unknown id gives nullopt here, where the
  // location above gives an empty folder and the id as label.
  EXPECT_EQ(chat_title_anywhere(data, "titled"), "  Fix login ");
  EXPECT_EQ(chat_title_anywhere(data, "unknown"), std::nullopt);
}

}  // namespace
}  // namespace lumo::store
