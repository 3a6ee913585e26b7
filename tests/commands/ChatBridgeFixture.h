// The chat commands as the front end reaches them: the real bridge of a headless shell (its loop on
// a thread of its own) with every command registered, a page's WebSocket with the token, and the
// turn runner's fixture behind it: a git project with a worktree, the real Claude Code against the
// fake model server, the running turns, the queue, and the session events sent to the windows.
#pragma once

#include "Eventually.h"

#include "../turn/TurnFixture.h"
#include "BridgeClient.h"
#include "ShellNotices.h"
#include "StandInServices.h"
#include "commands/AllCommands.h"
#include "commands/CommandRegistry.h"
#include "commands/ShellEventSink.h"
#include "config/BuiltinConfig.h"
#include "shell/Shell.h"
#include "store/AgentIndexCache.h"
#include "store/ChatTitles.h"

#include <condition_variable>
#include <csignal>
#include <deque>
#include <thread>

namespace lumo::commands::test {

using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

// Renames reach the windows; the agents' own stores are left alone.
class BridgeTitleHooks final : public store::TitleHooks {
 public:
  explicit BridgeTitleHooks(store::EventSink& sink) : m_sink(sink) {}
  void emit(std::string_view event, std::string payload) override { m_sink.broadcast(event, std::move(payload)); }
  void write_agent_title(const records::Session&) override {}

 private:
  store::EventSink& m_sink;
};

class ChatBridgeTest : public turn::test::TurnFixture {
 protected:
  void SetUp() override {
    shell::ShellOptions options;
    options.runtime = &runtime;
    options.log = &log;
    options.windows = config::builtin_config().windows;
    // The chat commands are driven from the hub's page, including the few no view calls.
    options.command_rule = any_command;
    options.notices = notices;
    auto created = shell::create_headless_shell(options);
    ASSERT_TRUE(created.has_value()) << created.error().message();
    shell = std::move(*created);
    sink.emplace(*shell);
    stand_ins.turns = &*turns;
    stand_ins.request_queue = &*queue;
    stand_ins.live_events = &live;
    stand_ins.active_chat = &active;
    stand_ins.agent_index = &agent_index;
    stand_ins.events = &*sink;
    title_hooks.emplace(*sink);
    titles.emplace(data, *title_hooks);
    stand_ins.titles = &*titles;
    stand_ins.rewire();
    context.emplace(stand_ins.context(*shell));
    registry.emplace(*context);
    add_all_commands(*registry);
    shell->set_command_handler(*registry);
    loop = std::thread([this] { shell->run(); });
    ASSERT_FALSE(notices.wait().empty());
    socket = testing::BridgeSocket::open(shell->port(), "/bridge?token=" + shell->token() + "&label=hub");
    ASSERT_TRUE(socket && socket->is_open());
    socket->set_timeout(std::chrono::seconds(120));
    // A child's end (git, the agent) must not cut this thread's reads short: a read with a time
    // limit is interrupted by a handled signal and the socket is then closed. Other threads take
    // the signal.
    sigset_t children;
    sigemptyset(&children);
    sigaddset(&children, SIGCHLD);
    pthread_sigmask(SIG_BLOCK, &children, &m_old_mask);
  }

  void TearDown() override {
    pthread_sigmask(SIG_SETMASK, &m_old_mask, nullptr);
    if (sender) sender->join();
    socket.reset();
    if (sink) sink->close();
    if (loop.joinable()) {
      shell->exit(0);
      loop.join();
    }
    runtime.shutdown();
  }

  // The runner and the road of typed requests, with the session events going to the windows
  // through the bridge.
  void serve_over_bridge(std::string script) {
    serve(std::move(script));
    bridge_events.emplace(data, live, *sink);
    runner.reset();
    sender.reset();
    turn::TurnServices services = make_services(*bridge_events);
    runner.emplace(std::move(services));
    sender.emplace(*runner, *queue, *turns, nullptr, *sink, turn_analytics, log);
    stand_ins.sender = &*sender;
    stand_ins.rewire();
  }

  // Invokes the command and gives its reply frame; events that arrive meanwhile are kept.
  Json call(const std::string& command, Json args = Json::object()) { return wait_reply(send(command, std::move(args))); }
  // Invokes the command without waiting for its reply.
  std::uint64_t send(const std::string& command, Json args = Json::object()) {
    stand_ins.rewire();
    const std::uint64_t id = m_next_id++;
    socket->send(Json{{"type", "invoke"}, {"id", id}, {"cmd", command}, {"args", std::move(args)}}.dump());
    return id;
  }
  // The reply frame of the call `id`, kept or still to come.
  Json wait_reply(std::uint64_t id) {
    {
      std::lock_guard lock(m_mutex);
      for (auto it = m_events.begin(); it != m_events.end(); ++it)
        if ((*it)["type"] == "reply" && (*it)["id"] == id) {
          Json frame = std::move(*it);
          m_events.erase(it);
          return frame;
        }
    }
    for (;;) {
      auto text = socket->receive();
      if (!text) return Json();
      Json frame = Json::parse(*text);
      if (frame["type"] == "reply" && frame["id"] == id) return frame;
      std::lock_guard lock(m_mutex);
      m_events.push_back(std::move(frame));
    }
  }
  // The reply's value; fails the test on an error reply.
  Json value(const std::string& command, Json args = Json::object()) {
    Json frame = call(command, std::move(args));
    EXPECT_EQ(frame["ok"], true) << command << ": " << frame.dump();
    return frame.value("value", Json());
  }
  // The reply's error text; fails the test on a value.
  std::string error(const std::string& command, Json args = Json::object()) {
    Json frame = call(command, std::move(args));
    EXPECT_EQ(frame["ok"], false) << command << ": " << frame.dump();
    return frame.value("error", std::string());
  }
  // The payloads of the events of that name received so far (reading frames for up to `wait`
  // until at least `count` are there).
  std::vector<Json> events_named(std::string_view name, std::size_t count = 0,
                                 std::chrono::seconds wait = std::chrono::seconds(0)) {
    const auto until = std::chrono::steady_clock::now() + wait;
    std::vector<Json> found;
    for (;;) {
      found.clear();
      {
        std::lock_guard lock(m_mutex);
        for (const Json& frame : m_events)
          if (frame["type"] == "event" && frame["event"] == name) found.push_back(frame["payload"]);
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (found.size() >= count || left.count() <= 0) break;
      // The wait is one read bounded by what is left; a frame that comes later is read next.
      socket->set_timeout(left);
      auto text = socket->receive();
      socket->set_timeout(std::chrono::seconds(120));
      if (!text) break;
      std::lock_guard lock(m_mutex);
      m_events.push_back(Json::parse(*text));
    }
    return found;
  }
  void forget_events() {
    std::lock_guard lock(m_mutex);
    m_events.clear();
  }

  std::string folder() const { return project.string(); }

  base::Runtime runtime{base::RuntimeOptions{.workers = 2, .blocking_max = 8}, log, base::Clock::system()};
  store::AgentIndexCache agent_index{std::nullopt, base::Clock::system(), log};
  testing::StandInServices stand_ins{data, git, runtime, base::Clock::system(), log};
  // Before the shell, which tells them.
  testing::AnyCommandAllowed any_command;
  testing::AnnouncedAddress notices;
  std::unique_ptr<shell::Shell> shell;
  std::optional<ShellEventSink> sink;
  std::optional<turn::SessionEvents> bridge_events;
  std::optional<BridgeTitleHooks> title_hooks;
  std::optional<store::ChatTitles> titles;
  std::optional<CommandContext> context;
  std::optional<CommandRegistry> registry;
  std::thread loop;
  std::unique_ptr<testing::BridgeSocket> socket;

 private:
  std::mutex m_mutex;
  std::deque<Json> m_events;
  std::uint64_t m_next_id = 1;
  sigset_t m_old_mask{};
};

}  // namespace lumo::commands::test
