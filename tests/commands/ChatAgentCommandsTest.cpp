#include "commands/ChatAgentCommands.h"

#include "CommandFixture.h"
#include "platform/DataFolder.h"
#include "platform/FileLock.h"
#include "store/ChatStore.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <string>
#include <sys/inotify.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace lumo::commands {
namespace {

using nlohmann::ordered_json;
using testing::make_invocation;

class ChatAgentCommandsTest : public testing::CommandFixture {
 protected:
  void SetUp() override {
    CommandFixture::SetUp();
    add_chat_agent_commands(*registry);
    std::filesystem::create_directories(project);
  }

  std::filesystem::path project = home.path() / "project";
};

// How many times config.json in `folder` was opened, from the system's notices of opens there.
class ConfigOpens {
 public:
  explicit ConfigOpens(const std::filesystem::path& folder)
      : m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    EXPECT_GE(::inotify_add_watch(m_fd, folder.c_str(), IN_OPEN | IN_CLOSE), 0);
  }
  ~ConfigOpens() { ::close(m_fd); }
  ConfigOpens(const ConfigOpens&) = delete;
  ConfigOpens& operator=(const ConfigOpens&) = delete;

  int count() {
    alignas(struct inotify_event) char buffer[16 * 1024];
    for (ssize_t got; (got = ::read(m_fd, buffer, sizeof buffer)) > 0;)
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + at);
        if ((event->mask & IN_OPEN) && event->len > 0 && std::string_view(event->name) == "config.json")
          ++m_opens;
        at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
      }
    return m_opens;
  }

 private:
  int m_fd;
  int m_opens = 0;
};

// Free models chosen for new chats of several agents at once (chats in two windows) all stay:
// each choice reads the agents' defaults under the settings file's lock, where one read before
// it wrote back the defaults as they were, without the choice written meanwhile.
TEST_F(ChatAgentCommandsTest, FreeModelDefaultsChosenAtOnceAreAllKept) {
  const std::vector<std::string> agents = {"claude", "codex", "opencode", "cursor"};
  std::vector<std::string> chats;
  for (const std::string& agent : agents)
    chats.push_back(store::create_session(data, project.string(), agent).id);
  auto config = data.config_file_path();
  ASSERT_TRUE(config);
  ASSERT_TRUE(data.write_config_value("agent_defaults",
                                      ordered_json{{"pi", {{"model", "pi-1"}, {"effort", "low"}}}}));

  std::vector<std::uint64_t> ids;
  {
    // The choices wait for the file while another writer holds it; once it is free each must
    // find what the others wrote.
    auto lock = platform::FileLock::acquire(*config, clock);
    ASSERT_TRUE(lock);
    ConfigOpens opens(config->parent_path());
    for (const std::string& sid : chats) {
      const std::uint64_t id = next_id++;
      ordered_json args = {{"folder", project.string()},
                           {"sid", sid},
                           {"choice", "free_all"},
                           {"model", "opencode/big-pickle"}};
      stand_ins.rewire();
      ASSERT_TRUE(registry->invoke(make_invocation(replies, id, "chat_model_choice", args.dump())));
      ids.push_back(id);
    }
    // A choice that reads the file before its lock has read it by now; one that reads under the
    // lock never does, and this wait only gives the other kind its chance to show.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (opens.count() < 2 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  for (std::uint64_t id : ids) {
    auto reply = replies->wait_for(id);
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->ok) << reply->body;
  }

  const ordered_json defaults = data.read_config()["agent_defaults"];
  for (const std::string& agent : agents)
    EXPECT_EQ(defaults.value(agent, ordered_json()),
              (ordered_json{{"model", "opencode/big-pickle"}, {"effort", ""}}))
        << agent;
  EXPECT_EQ(defaults["pi"], (ordered_json{{"model", "pi-1"}, {"effort", "low"}}));
}

}  // namespace
}  // namespace lumo::commands
