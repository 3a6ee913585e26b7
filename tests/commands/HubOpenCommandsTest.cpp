// Bringing the hub forward on a chat or a new project over the real bridge: the target waits for
// the hub's page, which hears the event on its own socket; a hub that cannot be shown refuses.
#include "commands/HubOpenCommands.h"

#include "BridgeCommandFixture.h"
#include "commands/AppWindows.h"
#include "commands/HubCommands.h"
#include "commands/HubHandOver.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <mutex>

namespace lumo::commands {
namespace {

using HubOpenJson = nlohmann::json;

// The window thread as a lock: jobs run one at a time, on the caller's thread.
class InlineWindows final : public AppWindows {
 public:
  explicit InlineWindows(shell::Shell& shell) : m_shell(shell) {}
  Result<void> on_window_thread(std::string_view label, Job job) override {
    std::lock_guard guard(m_mutex);
    jobs.push_back(std::string(label));
    if (stopped) return Error("Lumo's window thread has stopped");
    return job();
  }
  Result<void> show_aux_window(std::string_view kind, bool) override {
    if (show_error) return Error(*show_error);
    if (m_shell.has_window(kind)) return {};
    shell::WindowSpec spec;
    spec.label = std::string(kind);
    spec.title = "Hub";
    spec.attributes.label = std::string(kind);
    return m_shell.create_window(std::move(spec));
  }

  std::vector<std::string> jobs;
  bool stopped = false;
  std::optional<std::string> show_error;

 private:
  shell::Shell& m_shell;
  std::mutex m_mutex;
};

class HubOpenCommandsTest : public testing::BridgeCommandFixture {
 protected:
  void SetUp() override {
    BridgeCommandFixture::SetUp();
    add_hub_open_commands(*registry);
    add_hub_commands(*registry);
    stand_ins.hub = &hub;
    windows.emplace(*shell);
    stand_ins.windows = &*windows;
    start_bridge();
  }

  // The hub page's socket, opened once the hub window exists, and answered once: the bridge takes
  // a page in only after its handshake has gone out, and an event sent to the hub before that
  // reaches no page, so until the page hears back it may not hear of the chat either.
  std::unique_ptr<testing::BridgeSocket> open_hub_page() {
    auto socket = testing::BridgeSocket::open(shell->port(), "/bridge?token=" + shell->token() + "&label=hub");
    if (!socket || !socket->is_open()) return nullptr;
    socket->set_timeout(std::chrono::seconds(10));
    socket->send(R"({"type":"invoke","id":0,"cmd":"no_such_command","args":{}})");
    auto reply = socket->receive();
    if (!reply || HubOpenJson::parse(*reply)["type"] != "reply") return nullptr;
    return socket;
  }
  // The next event frame the socket receives, skipping replies.
  static std::optional<std::string> next_event(testing::BridgeSocket& socket) {
    for (;;) {
      auto text = socket.receive();
      if (!text) return std::nullopt;
      auto frame = HubOpenJson::parse(*text);
      if (frame["type"] == "event") return frame["event"].get<std::string>() + " " + frame["payload"].dump();
    }
  }

  HubHandOver hub;
  std::optional<InlineWindows> windows;
};

TEST_F(HubOpenCommandsTest, ShowChatQueuesTheChatShowsTheHubAndTellsItsPage) {
  EXPECT_EQ(value("hub_show_chat", {{"folder", "/p"}, {"sid", "chat-1"}}), nullptr);
  auto page = open_hub_page();
  ASSERT_TRUE(page && page->is_open());
  // Twice in a row: only the second chat waits, and the page hears of each.
  EXPECT_EQ(value("hub_show_chat", {{"folder", "/p"}, {"sid", "chat-2"}}), nullptr);
  EXPECT_EQ(next_event(*page), "lumo://hub-open-chat null");
  EXPECT_EQ(value("hub_take_open_chat", HubOpenJson::object()),
            (HubOpenJson{{"folder", "/p"}, {"sid", "chat-2"}, {"via", "board"}}));
  EXPECT_EQ(value("hub_take_open_chat", HubOpenJson::object()), nullptr);

  EXPECT_EQ(value("hub_new_project", {{"folder", "/new"}}), nullptr);
  EXPECT_EQ(next_event(*page), "lumo://hub-new-project null");
  EXPECT_EQ(value("hub_take_new_project", HubOpenJson::object()), "/new");
  EXPECT_EQ(windows->jobs, (std::vector<std::string>{"hub_open_chat", "hub_open_chat", "hub_new_project"}));
}

TEST_F(HubOpenCommandsTest, WindowFailuresAreTheCommandsErrors) {
  windows->show_error = "the hub window couldn't be made";
  EXPECT_EQ(error("hub_show_chat", {{"folder", "/p"}, {"sid", "chat-1"}}), "the hub window couldn't be made");
  // The chat stays queued for when the hub opens.
  EXPECT_EQ(value("hub_take_open_chat", HubOpenJson::object())["sid"], "chat-1");
  EXPECT_EQ(error("hub_new_project", {{"folder", "/new"}}), "the hub window couldn't be made");

  windows->show_error.reset();
  windows->stopped = true;
  EXPECT_EQ(error("hub_new_project", {{"folder", "/new"}}), "Lumo's window thread has stopped");
}

TEST_F(HubOpenCommandsTest, BadArguments) {
  struct Case {
    std::string command;
    HubOpenJson args;
    std::string error;
  };
  const Case cases[] = {
      {"hub_show_chat", {{"sid", "a"}}, "invalid args `folder` for command `hub_show_chat`: command hub_show_chat missing required key folder"},
      {"hub_show_chat", {{"folder", "/p"}}, "invalid args `sid` for command `hub_show_chat`: command hub_show_chat missing required key sid"},
      {"hub_show_chat", {{"folder", "/p"}, {"sid", 7}}, "invalid args `sid` for command `hub_show_chat`: invalid type: integer `7`, expected a string"},
      {"hub_show_chat", {{"folder", "/p"}, {"sid", "../x"}}, "invalid chat id"},
      {"hub_show_chat", {{"folder", "/p"}, {"sid", std::string(100000, 'a')}}, "invalid chat id"},
      {"hub_new_project", HubOpenJson::object(), "invalid args `folder` for command `hub_new_project`: command hub_new_project missing required key folder"},
      {"hub_new_project", {{"folder", nullptr}}, "invalid args `folder` for command `hub_new_project`: invalid type: null, expected a string"},
  };
  for (const Case& c : cases) EXPECT_EQ(error(c.command, c.args), c.error) << c.command << " " << c.args.dump().substr(0, 80);
  EXPECT_TRUE(windows->jobs.empty());
}

}  // namespace
}  // namespace lumo::commands
