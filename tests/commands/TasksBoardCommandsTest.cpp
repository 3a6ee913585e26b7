// The tasks board's data over the real bridge: the hub's list and the floating board's two lists.
#include "commands/TasksBoardCommands.h"

#include "BridgeCommandFixture.h"
#include "store/ChatStore.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>

namespace lumo::commands {
namespace {

using FloatJson = nlohmann::ordered_json;

// Checks the tasks board commands from stored chats to the JSON reply: a test writes a project
// into the config file, saves a chat in it, and reads tasks_float and tasks_board back. SetUp
// registers the commands before it starts the bridge. The tests change a chat by editing their own
// record and saving it again, so the commands see an edit only after save_session.
class TasksBoardCommandsTest : public testing::BridgeCommandFixture {
 protected:
  void SetUp() override {
    BridgeCommandFixture::SetUp();
    add_tasks_board_commands(*registry);
    start_bridge();
  }
};

TEST_F(TasksBoardCommandsTest, BoardAndRecentRows) {
  // With no projects both lists are empty arrays, not null or absent.
  EXPECT_EQ(value("tasks_float", FloatJson::object()).dump(), R"({"board":[],"recent":[]})");

  const std::filesystem::path project = home.path() / "shop";
  std::filesystem::create_directories(project);
  std::filesystem::create_directories(data.config_file_path()->parent_path());
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before any command reads it. Opening it doesn't create folders, which is why the parent is
  // made first.
  std::ofstream(*data.config_file_path())
      << FloatJson{{"recent_projects", {{{"folder", project.string()}, {"name", "shop"}}}}}.dump();
  records::Session chat = store::create_session(data, project.string(), "codex");
  chat.status = "running";
  chat.title = "Checkout";
  store::save_session(data, project.string(), chat);

  const nlohmann::json reply = value("tasks_float", FloatJson::object());
  // The size is asserted before indexing, because reading past the end of a const JSON array is
  // undefined.
  ASSERT_EQ(reply["board"].size(), 1u);
  const nlohmann::json& group = reply["board"][0];
  EXPECT_EQ(group["project"], "shop");
  ASSERT_EQ(group["rows"].size(), 1u);
  EXPECT_EQ(group["rows"][0]["sid"], chat.id);
  EXPECT_EQ(group["rows"][0]["state"], "working");
  EXPECT_EQ(group["rows"][0]["title"], "Checkout");
  EXPECT_EQ(group["rows"][0]["harness"], "codex");
  // A running chat is listed on the board and not repeated under recent.
  EXPECT_EQ(reply["recent"], nlohmann::json::array());
  EXPECT_EQ(value("tasks_board", FloatJson::object()), reply["board"]);

  // A hidden chat's failure shows on the floating board only.
  chat.status = "error";
  chat.hidden = true;
  store::save_session(data, project.string(), chat);
  // The hidden chat was the project's only one, so the whole group goes rather than staying with
  // empty rows.
  EXPECT_EQ(value("tasks_board", FloatJson::object()), nlohmann::json::array());
  EXPECT_EQ(value("tasks_float", FloatJson::object())["board"][0]["rows"][0]["state"], "error");
}

// The board reads the chats through the app's chat list cache: a record that changed after the
// cache listed the project is read again, in both lists.
TEST_F(TasksBoardCommandsTest, ChatChangedAfterListingShowsFresh) {
  const std::filesystem::path project = home.path() / "shop";
  std::filesystem::create_directories(project);
  std::filesystem::create_directories(data.config_file_path()->parent_path());
  std::ofstream(*data.config_file_path())
      << FloatJson{{"recent_projects", {{{"folder", project.string()}, {"name", "shop"}}}}}.dump();
  // 20 * 3,600,000 ms is 72,000,000 ms, or 20 hours before the fixture clock's present time.
  const std::uint64_t long_ago = data.clock().now_unix_ms() - 20 * 3'600'000ull;
  records::Session chat = store::create_session(data, project.string(), "claude");
  chat.title = "Refunds";
  chat.updated = long_ago;
  chat.last_sent = long_ago;
  store::save_session(data, project.string(), chat);

  // This first call lists the project while the chat is idle, so the second call below has an
  // earlier listing that could be stale.
  const nlohmann::json listed = value("tasks_float", FloatJson::object());
  EXPECT_EQ(listed["board"], nlohmann::json::array());
  ASSERT_EQ(listed["recent"].size(), 1u);
  EXPECT_EQ(listed["recent"][0]["title"], "Refunds");

  // A stale listing would keep the old title and leave the chat under recent; both the new title
  // and the move to the board are checked.
  chat.status = "running";
  chat.title = "Refunds by card";
  store::save_session(data, project.string(), chat);
  const nlohmann::json fresh = value("tasks_float", FloatJson::object());
  ASSERT_EQ(fresh["board"].size(), 1u);
  ASSERT_EQ(fresh["board"][0]["rows"].size(), 1u);
  EXPECT_EQ(fresh["board"][0]["rows"][0]["state"], "working");
  EXPECT_EQ(fresh["board"][0]["rows"][0]["title"], "Refunds by card");
  // The chat has moved between the lists, not been copied: it leaves recent when it joins the
  // board.
  EXPECT_EQ(fresh["recent"], nlohmann::json::array());
  EXPECT_EQ(value("tasks_board", FloatJson::object()), fresh["board"]);
}

}  // namespace
}  // namespace lumo::commands
