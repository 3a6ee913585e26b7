#include "workspace/WorkspaceWatcher.h"

#include "RunningWatcher.h"
#include "WorkspaceFixture.h"
#include "store/WorkspaceStore.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <condition_variable>
#include <functional>

namespace lumo::workspace {
namespace {

using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// The consumer's results, for a test thread to wait on.
class WaitingApp final : public store::EventSink, public WorkspaceRescan {
 public:
  void broadcast(std::string_view event, std::string payload) override {
    std::lock_guard guard(m_mutex);
    if (event == "lumo://ws-changed") m_events.push_back(nlohmann::json::parse(payload));
    m_changed.notify_all();
  }
  void spawn_rescan(std::string_view reason) override {
    std::lock_guard guard(m_mutex);
    m_rescans.emplace_back(reason);
    m_changed.notify_all();
  }
  std::vector<nlohmann::json> events() const {
    std::lock_guard guard(m_mutex);
    return m_events;
  }
  // Waits a little real time for something to be recorded.
  void wait_a_little() {
    std::unique_lock lock(m_mutex);
    m_changed.wait_for(lock, std::chrono::milliseconds(5));
  }

 private:
  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<nlohmann::json> m_events;
  std::vector<std::string> m_rescans;
};

class WorkspaceWatcherTest : public testing::WorkspaceTest {
 protected:
  WorkspaceWatcherTest() {
    store::save_workspace(data, root_workspace());
    w1 = add_worktree("w1");
    set_recent_projects({folder});
  }

  // Moves the watcher's time on, 100 ms at a step, until `done` holds; false after 3000 steps
  // (five minutes of the watcher's time).
  bool advance_until(const std::function<bool()>& done) {
    for (int i = 0; i < 3000; ++i) {
      if (done()) return true;
      clock.advance(std::chrono::milliseconds(100));
      app.wait_a_little();
    }
    return done();
  }
  // The events until one for `id` has come.
  std::vector<nlohmann::json> events_until(const std::string& id) {
    EXPECT_TRUE(advance_until([&] {
      for (const auto& e : app.events())
        if (e["id"] == id) return true;
      return false;
    })) << "no event for " << id;
    return app.events();
  }
  std::vector<std::string> ids(const std::vector<nlohmann::json>& events) {
    std::vector<std::string> result;
    for (const auto& e : events) result.push_back(e["id"]);
    return result;
  }

  records::Workspace w1;
  WaitingApp app;
  store::Watch watch;
  // Started by each test once its workspaces are recorded.
  std::optional<testing::RunningWatcher> watcher;
  void start() {
    WatcherBody body = workspace_watcher_body(watch, git, data, clock, app, app);
    watcher.emplace(watch.workspace_watcher, std::move(body.handler), std::move(body.consume));
  }
};

TEST_F(WorkspaceWatcherTest, ASavedFileGivesOneEventForItsWorkspaceAndNoiseGivesNone) {
  start();
  watch_git_common_dirs(watch, git, data);
  const std::filesystem::path w1_dir = w1.directory;

  // Build output, dependencies and git's lock files first; then a real change in the root
  // workspace, which the watcher sees after them.
  std::filesystem::create_directories(w1_dir / "node_modules" / "x");
  testing::write_text(w1_dir / "node_modules" / "x" / "index.js", "x");
  std::filesystem::create_directories(w1_dir / "dist");
  testing::write_text(w1_dir / "dist" / "app.js", "x");
  testing::write_text(repo / ".git" / "index.lock", "");
  std::filesystem::remove(repo / ".git" / "index.lock");
  std::filesystem::create_directories(repo / ".git" / "refs" / "lumo-held");
  testing::write_text(repo / ".git" / "refs" / "lumo-held" / "x", "");
  testing::write_text(repo / "notes.txt", "one\n");
  EXPECT_THAT(ids(events_until("main")), ::testing::ElementsAre("main"));

  // A burst of writes to one file: one event.
  for (int i = 0; i < 50; ++i) testing::write_text(w1_dir / "a.txt", std::to_string(i));
  const auto events = events_until("w1");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1]["changes"][0]["path"], "a.txt");
  EXPECT_TRUE(store::load_workspace(data, folder, "w1")->git_status);
}

// Roots planned before the watcher starts (a project made active while Lumo starts) are watched
// once it has: its start plans them again.
TEST_F(WorkspaceWatcherTest, RootsPlannedBeforeTheWatcherStartsAreWatchedOnceItHas) {
  watch_git_common_dirs(watch, git, data);
  start();
  watch_git_common_dirs(watch, git, data);
  testing::write_text(std::filesystem::path(w1.directory) / "early.txt", "early\n");
  EXPECT_THAT(ids(events_until("w1")), ::testing::Contains("w1"));
}

TEST_F(WorkspaceWatcherTest, ACommitInOneWorktreeTouchesEveryWorkspaceOfTheProject) {
  start();
  watch_git_common_dirs(watch, git, data);
  testing::write_text(std::filesystem::path(w1.directory) / "b.txt", "b\n");
  testing::commit_all(w1.directory, "b");
  ASSERT_TRUE(advance_until([&] {
    std::set<std::string> seen;
    for (const auto& e : app.events()) seen.insert(e["id"]);
    return seen.size() == 2;
  }));
  std::set<std::string> seen;
  for (const auto& e : app.events()) seen.insert(e["id"]);
  EXPECT_THAT(seen, UnorderedElementsAre("main", "w1"));
}

TEST_F(WorkspaceWatcherTest, ANewWorktreeIsWatchedAfterTheRootsAreRebuilt) {
  start();
  watch_git_common_dirs(watch, git, data);
  records::Workspace w2 = add_worktree("w2");
  watch_git_common_dirs(watch, git, data);
  testing::write_text(std::filesystem::path(w2.directory) / "c.txt", "c\n");
  const auto has_c = [&] {
    for (const auto& e : app.events())
      if (e["id"] == "w2" && !e["changes"].empty() && e["changes"][0]["path"] == "c.txt") return true;
    return false;
  };
  EXPECT_TRUE(advance_until(has_c));
}

TEST_F(WorkspaceWatcherTest, AWorktreeRemovedFromOutsideIsWatchedAgainWhenItComesBack) {
  start();
  watch_git_common_dirs(watch, git, data);
  const std::filesystem::path w1_dir = w1.directory;
  std::filesystem::remove_all(w1_dir);
  const auto w1_in_roots = [&] {
    for (const store::WorkspaceRoot& root : watch.workspace_roots->get())
      if (root.id == "w1") return true;
    return false;
  };
  EXPECT_TRUE(advance_until([&] { return !w1_in_roots(); })) << "the gone folder is still among the roots";

  // A restore makes the worktree again and saves its record, which plans the roots. Git's own
  // folder tells of the new worktree first, as of any change to the project's worktrees: once
  // that is heard and the quiet time has passed, only the folder's own watch can tell of a file.
  const std::size_t before = app.events().size();
  testing::fixture_git(repo, {"worktree", "prune"});
  testing::fixture_git(repo, {"worktree", "add", "-q", w1_dir.string(), w1.branch});
  watch_git_common_dirs(watch, git, data);
  ASSERT_TRUE(advance_until([&] { return app.events().size() > before; }));
  // Past the longest debounce, with time for the consumer to hand over what was waiting.
  for (int i = 0; i < 30; ++i) {
    clock.advance(std::chrono::milliseconds(100));
    app.wait_a_little();
  }
  const auto heard_back = [&] {
    for (const auto& e : app.events())
      if (e["id"] == "w1")
        for (const auto& change : e["changes"])
          if (change["path"] == "back.txt") return true;
    return false;
  };
  ASSERT_FALSE(heard_back());
  testing::write_text(w1_dir / "back.txt", "back\n");
  EXPECT_TRUE(advance_until(heard_back)) << "nothing was heard of back.txt";
}

}  // namespace
}  // namespace lumo::workspace
