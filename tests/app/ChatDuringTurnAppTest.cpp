// What another window does to a chat while its Claude Code turn runs: the turn has written its
// file and waits on a slow model when the second window acts. A chat deleted meanwhile stays
// deleted (the turn's last lines do not bring its folder back); an archive or removal of the
// chat's workspace that can't be done is refused without stopping the turn.
#include "AgentTurnsFixture.h"
#include "store/ChatFolders.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <thread>

namespace lumo::app::agent_turns_test {
namespace {

struct MidTurnAction {
  const char* name;
  const char* cmd;
  bool done;           // the command's answer
  bool turn_finishes;  // the turn ran to its reply
};

class ChatDuringTurnAppTest : public AgentTurnsAppTest {
 protected:
  AppJson model_script() override {
    return {
        {"side", "Fake title"},
        {"steps",
         AppJson::array(
             {AppJson{{"text", "I'll create the file."},
                      {"tool",
                       {{"name", "Write"},
                        {"id", "toolu_write_1"},
                        {"input",
                         {{"file_path", "{CWD}/hello.txt"}, {"content", "hello from the fake model\n"}}}}}},
              AppJson{{"text", "Created hello.txt with a greeting."}, {"delay_ms", 6000}}})}};
  }

  // The command's reply, as the second window gets it.
  static AppJson call(lumo::testing::BridgeSocket& window, const std::string& cmd, AppJson args) {
    window.send(AppJson{{"type", "invoke"}, {"id", 1}, {"cmd", cmd}, {"args", std::move(args)}}.dump());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      auto frame = window.receive();
      if (!frame) continue;
      AppJson message = AppJson::parse(*frame, nullptr, false);
      if (message.is_object() && message.value("type", "") == "reply") return message;
    }
    return AppJson();
  }
};

TEST_P(ChatDuringTurnAppTest, AnotherWindowsActionWhileTheTurnRuns) {
  // The cases share the one Claude Code instance of the suite's parameter.
  const MidTurnAction actions[] = {
      {"the chat deleted", "session_delete", true, false},
      {"its root workspace archived", "workspace_archive", false, true},
      {"its root workspace removed", "workspace_delete", false, true},
  };
  for (const MidTurnAction& action : actions) {
    SCOPED_TRACE(action.name);
    fs::remove(project / "hello.txt");
    ASSERT_NO_FATAL_FAILURE(start_with_claude_chat());
    // Edits in the project go by themselves.
    invoke("session_set_permission",
           {{"folder", project.string()}, {"sid", sid}, {"mode", "ask-destructive"}});
    const fs::path chat_folder = *store::chat_folder_path(data, project.string(), sid);
    AppJson reply;
    std::thread other([&] {
      auto window = open_window("hub");
      if (!window || !window->is_open()) return;
      // Once the agent wrote its file, the turn waits on the model's slow answer.
      for (int i = 0; i < 600 && !fs::exists(project / "hello.txt"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      AppJson args = std::string_view(action.cmd) == "session_delete"
                         ? AppJson{{"folder", project.string()}, {"sid", sid}}
                         : AppJson{{"folder", project.string()}, {"id", "main"}};
      reply = call(*window, action.cmd, std::move(args));
    });
    send("Create hello.txt containing a greeting.");
    other.join();
    ASSERT_TRUE(fs::exists(project / "hello.txt"));
    EXPECT_EQ(reply.value("ok", false), action.done) << reply.dump();
    if (action.turn_finishes) {
      EXPECT_EQ(last_reply(), "Created hello.txt with a greeting.");
    } else {
      // Give the stopped turn's end the time to write, were it to write.
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      EXPECT_FALSE(fs::exists(chat_folder)) << "the deleted chat's folder came back";
      EXPECT_FALSE(store::load_session(data, project.string(), sid));
    }
    stop_lumo();
  }
}

INSTANTIATE_TEST_SUITE_P(Claude, ChatDuringTurnAppTest,
                         ::testing::Values(AgentKind{"claude", HarnessId::Claude, true}));

}  // namespace
}  // namespace lumo::app::agent_turns_test
