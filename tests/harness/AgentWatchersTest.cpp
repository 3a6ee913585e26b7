// The agents' store watcher and the install and sign-in watcher on real folders of a temporary
// home: inotify underneath, the debounce on a fake clock.
#include "harness/histories/AgentStoreMatch.h"
#include "harness/histories/AgentStoreWatcher.h"
#include "harness/histories/PiSessions.h"
#include "harness/registry/InstallWatcher.h"

#include "CaptureLogger.h"
#include "FakeClock.h"
#include "TestProgramLookups.h"
#include "RunningWatcher.h"
#include "TempDir.h"
#include "platform/DataFolder.h"
#include "platform/ProjectKey.h"
#include "store/AgentIndexCache.h"
#include "store/FolderMatch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <thread>

namespace lumo::harness {
namespace {

using records::HarnessId;
using ::testing::ElementsAre;

// Records what the consumers ask for, for a test thread to wait on.
class Recorder final : public store::SessionsSync, public AgentFileChanges {
 public:
  bool once_per_hour(std::string_view) override { return false; }
  void sync_sessions_and_notify(std::string_view folder, std::optional<HarnessId> agent) override {
    std::lock_guard guard(m_mutex);
    m_syncs.push_back({std::string(folder), agent});
    m_cv.notify_all();
  }
  void on_agent_files_changed(HarnessId agent, const std::optional<std::string>& account) override {
    std::lock_guard guard(m_mutex);
    m_checks.push_back({agent, account});
    m_cv.notify_all();
  }
  std::vector<SessionsSyncRequest> syncs() const {
    std::lock_guard guard(m_mutex);
    return m_syncs;
  }
  std::vector<AgentCheck> checks() const {
    std::lock_guard guard(m_mutex);
    return m_checks;
  }
  void clear() {
    std::lock_guard guard(m_mutex);
    m_syncs.clear();
    m_checks.clear();
  }
  void wait_a_little() {
    std::unique_lock lock(m_mutex);
    m_cv.wait_for(lock, std::chrono::milliseconds(5));
  }

 private:
  mutable std::mutex m_mutex;
  std::condition_variable m_cv;
  std::vector<SessionsSyncRequest> m_syncs;
  std::vector<AgentCheck> m_checks;
};

class AgentWatchersTest : public ::testing::Test {
 protected:
  AgentWatchersTest() {
    std::filesystem::create_directories(home);
    std::filesystem::create_directories(project);
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    list.push_back({{"folder", folder}});
    EXPECT_TRUE(data.write_config_value("recent_projects", list));
  }

  // Moves the watchers' time on, 250 ms a step, until `done` holds (at most 20 minutes of it).
  bool advance_until(const std::function<bool()>& done) {
    for (int i = 0; i < 5000; ++i) {
      if (done()) return true;
      clock.advance(std::chrono::milliseconds(250));
      recorder.wait_a_little();
    }
    return done();
  }
  // Moves the watchers' time on by `seconds`, letting the consumers run.
  void pass(int seconds) {
    for (int i = 0; i < seconds * 4; ++i) {
      clock.advance(std::chrono::milliseconds(250));
      recorder.wait_a_little();
    }
  }

  testing::TempDir dir;
  std::filesystem::path home = dir / "home";
  std::filesystem::path project = dir / "app";
  std::string folder = project.string();
  testing::FakeClock clock;
  testing::CaptureLogger log;
  platform::DataFolder data{home, clock, log};
  Recorder recorder;
  store::Watch watch;
};

TEST_F(AgentWatchersTest, SessionFilesOfTheAgentsSyncTheProjectsTheyConcern) {
  // The store's own matching: Claude Code's changes concern the project whose key names their
  // folder; pi's, the project its session folder name is made from.
  const std::string key = *platform::claude_project_key(folder);
  store::AgentIndexCache index{store::agent_index_path(data), clock, log};
  AgentStoreMatching matching{data, index};
  ConcernsProject concerns = [&](const AgentStoreEvent& e, std::string_view f) {
    return is_agent_store_change(matching, agent_store_change(e.agent, e.path, e.id), f);
  };
  std::filesystem::create_directories(home / ".claude" / "projects" / key);
  AgentStoreWatcher watcher({.watch = watch,
                             .data = data, .sync = recorder, .concerns = concerns, .clock = clock, .log = log,
                             .env = platform::EnvVars::of({})});
  std::optional<workspace::WatcherBody> body = watcher.body();
  ASSERT_TRUE(body);
  testing::RunningWatcher running(watch.agent_folder_watcher, std::move(body->handler), std::move(body->consume),
                                  [&] { watcher.watch_agent_store_paths(); });

  // A file three levels down and a twenty-write burst into one session file: one sync.
  std::filesystem::create_directories(home / ".claude" / "projects" / key / "s1" / "subagents");
  testing::write_text(home / ".claude" / "projects" / key / "s1" / "subagents" / "a.jsonl", "{}\n");
  for (int i = 0; i < 20; ++i) testing::write_text(home / ".claude" / "projects" / key / "s1.jsonl", "{}\n");
  ASSERT_TRUE(advance_until([&] { return !recorder.syncs().empty(); }));
  pass(6);
  EXPECT_THAT(recorder.syncs(), ElementsAre(SessionsSyncRequest{folder, HarnessId::Claude}));

  // pi's sessions folder doesn't exist yet: its nearest folder, the home, is watched on its own.
  // Making it leads to a new plan that watches it whole, and its session files count.
  recorder.clear();
  const std::string pi_dir = pi_session_dir_name(store::folder_match_text(folder));
  std::filesystem::create_directories(home / ".pi" / "agent" / "sessions" / pi_dir);
  ASSERT_TRUE(advance_until([&] {
    for (const auto& entry : watch.agent_store_list->get())
      if (entry.path == home / ".pi" / "agent" / "sessions" && entry.recursive) return true;
    return false;
  }));
  testing::write_text(home / ".pi" / "agent" / "sessions" / pi_dir / "1.jsonl", "{}\n");
  ASSERT_TRUE(advance_until([&] { return !recorder.syncs().empty(); }));
  EXPECT_THAT(recorder.syncs(), ElementsAre(SessionsSyncRequest{folder, HarnessId::Pi}));

  // A Codex session three folders deep concerns the project it ran in, and only that one.
  recorder.clear();
  const std::filesystem::path day = home / ".codex" / "sessions" / "2026" / "12" / "17";
  std::filesystem::create_directories(day);
  ASSERT_TRUE(advance_until([&] {
    for (const auto& entry : watch.agent_store_list->get())
      if (entry.path == home / ".codex" / "sessions" && entry.recursive) return true;
    return false;
  }));
  nlohmann::json meta = {{"type", "session_meta"}, {"payload", {{"id", "c1"}, {"cwd", folder + "/"}}}};
  testing::write_text(day / "rollout-c1.jsonl", meta.dump() + "\n");
  nlohmann::json elsewhere = {{"type", "session_meta"}, {"payload", {{"id", "c2"}, {"cwd", "/elsewhere"}}}};
  testing::write_text(day / "rollout-c2.jsonl", elsewhere.dump() + "\n");
  ASSERT_TRUE(advance_until([&] { return !recorder.syncs().empty(); }));
  pass(6);
  EXPECT_THAT(recorder.syncs(), ElementsAre(SessionsSyncRequest{folder, HarnessId::Codex}));
}

TEST_F(AgentWatchersTest, InstallAndSignInFilesAskTheRegistryToCheckTheirAgentAndAccount) {
  const std::filesystem::path tools = dir / "tools";
  std::filesystem::create_directories(tools);
  std::filesystem::create_directories(home / ".codex");
  std::filesystem::create_directories(home / ".lumo" / "accounts");
  lumo::testing::FixedProgramLookups programs{platform::ProgramContext::native(nullptr, clock, log)};
  programs.context.home = home;
  programs.context.env = platform::EnvVars::of({{"HOME", home.string()}});
  programs.context.search_path = tools.string();
  InstallWatcher watcher({.watch = watch,
                          .context = programs,
                          .registry = recorder,
                          .clock = clock,
                          .log = log});
  workspace::WatcherBody body = watcher.body();
  // The notices the folder watch has handed on: a change's notices must all be in before the
  // watchers' time moves, or a busy machine splits one change's debounce in two.
  std::atomic<std::uint64_t> notices{0};
  platform::NoticeHandler counted = [&notices, handler = std::move(body.handler)](const platform::FolderNotice& n) {
    handler(n);
    notices.fetch_add(1);
  };
  testing::RunningWatcher running(watch.install_watcher, std::move(counted), std::move(body.consume),
                                  [&] { watcher.watch_agent_folders(); });
  // Waits until notices past `before` came and then none for 100 ms (at most 5 s).
  const auto settle = [&notices](std::uint64_t before) {
    std::uint64_t seen = before;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      const std::uint64_t now = notices.load();
      if (now == seen && now != before) return;
      seen = now;
    }
  };

  struct Case {
    std::function<void()> change;
    std::vector<AgentCheck> checks;
  };
  const Case cases[] = {
      // Codex signs in: its auth.json is rewritten, several times.
      {[&] {
         for (int i = 0; i < 3; ++i) testing::write_text(home / ".codex" / "auth.json", "{}");
       },
       {{HarnessId::Codex, std::nullopt}}},
      // npm installs a launcher without an extension and two with.
      {[&] {
         for (const char* name : {"claude", "claude.cmd", "claude.ps1"}) testing::write_text(tools / name, "#!/bin/sh\n");
       },
       {{HarnessId::Claude, std::nullopt}}},
      // An account's sign-in file.
      {[&] {
         std::filesystem::create_directories(home / ".lumo" / "accounts" / "codex" / "work");
         testing::write_text(home / ".lumo" / "accounts" / "codex" / "work" / "auth.json", "{}");
       },
       {{HarnessId::Codex, "work"}}},
      // A new folder directly in the home: every agent is checked.
      {[&] { std::filesystem::create_directories(home / ".cursor"); },
       {{HarnessId::Claude, {}}, {HarnessId::Codex, {}}, {HarnessId::Gemini, {}}, {HarnessId::OpenCode, {}},
        {HarnessId::Cursor, {}}, {HarnessId::Pi, {}}}},
      // Then the new folder is watched itself.
      {[&] { testing::write_text(home / ".cursor" / "cli-config.json", "{}"); }, {{HarnessId::Cursor, {}}}},
  };
  for (const Case& c : cases) {
    recorder.clear();
    const std::uint64_t before = notices.load();
    c.change();
    settle(before);
    EXPECT_TRUE(advance_until([&] { return recorder.checks().size() >= c.checks.size(); }));
    pass(6);
    EXPECT_EQ(recorder.checks(), c.checks);
  }
}

}  // namespace
}  // namespace lumo::harness
