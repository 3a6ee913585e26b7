#include "app/Watchers.h"

#include "CaptureLogger.h"
#include "Matchers.h"
#include "TempDir.h"
#include "base/Channel.h"
#include "base/Clock.h"
#include "platform/DataFolder.h"
#include "platform/FileAccess.h"
#include "store/AgentIndexCache.h"
#include "store/ChatFolderWatch.h"
#include "store/EventSink.h"
#include "store/WatchEventLoop.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <condition_variable>
#include <thread>

namespace lumo::app {
namespace {

using namespace std::chrono_literals;
using lumo::testing::IsOk;
using lumo::testing::TempDir;
using lumo::testing::write_text;
namespace fs = std::filesystem;

class Sink final : public store::EventSink {
 public:
  void broadcast(std::string_view event, std::string payload) override {
    std::lock_guard guard(mutex);
    events.emplace_back(std::string(event), std::move(payload));
    changed.notify_all();
  }
  bool wait_for(std::string_view event) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 20s, [&] {
      return std::any_of(events.begin(), events.end(), [&](const auto& e) { return e.first == event; });
    });
  }
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::pair<std::string, std::string>> events;
};

class CountingSessions final : public store::SessionsSync {
 public:
  bool once_per_hour(std::string_view) override { return true; }
  void sync_sessions_and_notify(std::string_view folder, std::optional<records::HarnessId> agent) override {
    std::lock_guard guard(mutex);
    synced.emplace_back(folder);
    EXPECT_FALSE(agent);
    changed.notify_all();
  }
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> synced;
};

// Sources with nothing to watch beyond the store.
struct NoSources final : WatcherSources {
  std::optional<WatcherParts> workspace() override { return std::nullopt; }
  void watch_git_common_dirs() override {}
  std::optional<WatcherParts> agent_folders() override { return std::nullopt; }
  std::optional<WatcherParts> installs() override { return std::nullopt; }
  void on_wake() override {}
};

struct NoChatNotices final : ChatRecordNotices {
  void chat_record_changed(const std::string&, std::string_view) override {}
  void chat_records_lost() override {}
};

// The watchers over a data folder in `home`, with the neighbours the tests look at.
struct WatchersUnderTest {
  explicit WatchersUnderTest(const fs::path& home) : data(home, base::Clock::system(), log) {}

  lumo::testing::CaptureLogger log;
  platform::DataFolder data;
  Sink sink;
  store::NoWorkspacesSync workspaces;
  CountingSessions sessions;
  store::AgentIndexCache index{std::nullopt, base::Clock::system(), log};
  store::ChatFolderWatch chat_folders{store::ChatFolderWatch::AwaitFeed{}};
  Watchers watchers{data, sink, workspaces, sessions, index, chat_folders, base::Clock::system(), log};
};

// The application's watchers on the real clock: a chat written in a known project reaches the
// windows, a plugged-in watcher gets its notices and its consumer ends when the watchers stop.
TEST(Watchers, StartTheStoreWatcherAndThePluggedInOnes) {
  TempDir home, project, outside;
  WatchersUnderTest under(home.path());
  platform::DataFolder& data = under.data;
  Sink& sink = under.sink;
  CountingSessions& sessions = under.sessions;
  Watchers& watchers = under.watchers;
  std::string folder = platform::canonical_path(project.path())->string();
  nlohmann::ordered_json recent = nlohmann::ordered_json::array({{{"folder", folder}}});
  ASSERT_THAT(data.write_config_value("recent_projects", recent), IsOk());
  fs::path chat = *data.project_data_dir(folder) / "sessions" / "s1";
  fs::create_directories(chat);

  std::mutex seen_mutex;
  std::condition_variable seen_changed;
  std::vector<fs::path> seen;
  std::atomic<bool> consumer_ended{false};
  int git_dirs_calls = 0;
  // A workspace watcher of its own that notes what it is told, and an agent-folder watcher that
  // watches nothing (so the first rescan of the histories runs).
  struct Sources final : WatcherSources {
    std::function<std::optional<WatcherParts>()> make_workspace;
    std::function<void()> git_dirs;
    std::optional<WatcherParts> workspace() override { return make_workspace(); }
    void watch_git_common_dirs() override { git_dirs(); }
    std::optional<WatcherParts> agent_folders() override {
      return WatcherParts{[](const platform::FolderNotice&) {}, {}, {}};
    }
    std::optional<WatcherParts> installs() override { return std::nullopt; }
    void on_wake() override {}
  } sources;
  NoChatNotices chats;
  sources.make_workspace = [&] {
    auto [sender, queue] = store::make_watch_queue<std::string>();
    return WatcherParts{
        [&, sender = sender](const platform::FolderNotice& notice) {
          for (const auto path : notice.paths) sender.send(std::string(path));
        },
        [&, queue = queue] {
          store::watch_event_loop<std::string>(*queue, base::Clock::system(), {10ms, 50ms}, [&](const auto& keys) {
            std::lock_guard guard(seen_mutex);
            seen.insert(seen.end(), keys.begin(), keys.end());
            seen_changed.notify_all();
          });
          consumer_ended = true;
        },
        {}};
  };
  sources.git_dirs = [&] {
    ++git_dirs_calls;
    ASSERT_THAT(watchers.watch().workspace_watcher.with([&](platform::FolderWatcher* watcher) {
      return watcher->watch(outside.path(), platform::Recursive::No);
    }),
                IsOk());
  };
  watchers.start_watchers(sources, chats);
  watchers.start_watchers(sources, chats);  // once only
  EXPECT_EQ(git_dirs_calls, 1);

  write_text(chat / "transcript.jsonl", "{}\n");
  ASSERT_TRUE(sink.wait_for("lumo://store-changed"));
  EXPECT_EQ(sink.events[0].second, nlohmann::ordered_json({{"folder", folder}, {"sid", "s1"}, {"what", "transcript"}}).dump());

  write_text(outside / "file", "x");
  {
    std::unique_lock lock(seen_mutex);
    EXPECT_TRUE(seen_changed.wait_for(lock, 20s, [&] {
      return std::find(seen.begin(), seen.end(), outside / "file") != seen.end();
    }));
  }
  // The first rescan of the agents' histories ran for the known project.
  {
    std::unique_lock lock(sessions.mutex);
    EXPECT_TRUE(sessions.changed.wait_for(lock, 20s, [&] { return !sessions.synced.empty(); }));
    EXPECT_EQ(sessions.synced, std::vector<std::string>{folder});
  }

  watchers.spawn_rescan("a test");
  EXPECT_TRUE(sink.wait_for("lumo://rescan"));
  watchers.stop();
  EXPECT_TRUE(consumer_ended);
  EXPECT_FALSE(watchers.watch().store_watcher.has_watcher());
}

// The chat lists' watch places no watches of its own: the store watcher feeds it from its start
// until it stops, and a take trusts its notices only meanwhile.
TEST(Watchers, TheStoreWatcherFeedsTheChatListsWatchWhileItRuns) {
  TempDir home, project;
  WatchersUnderTest under(home.path());
  store::ChatFolderWatch& watch = under.chat_folders;
  Watchers& watchers = under.watchers;
  const fs::path chats =
      *under.data.project_data_dir(platform::canonical_path(project.path())->string()) / "sessions";
  fs::create_directories(chats / "s1");
  write_text(chats / "s1" / "session.json", "{}");
  NoSources sources;
  NoChatNotices chats_told;
  auto take = [&] { return watch.take(chats, base::Clock::system(), under.log); };
  // Every notice of the changes made so far has been handled.
  auto caught_up = [&] {
    const auto limit = std::chrono::steady_clock::now() + 20s;
    while (!watchers.watch().store_watcher.with([](platform::FolderWatcher* w) { return w && w->caught_up(); })) {
      if (std::chrono::steady_clock::now() > limit) return false;
      std::this_thread::sleep_for(1ms);
    }
    return true;
  };

  EXPECT_FALSE(take().trusted);  // no feed yet
  watchers.start_watchers(sources, chats_told);
  EXPECT_FALSE(take().trusted);  // the first take of a folder looks at everything
  ASSERT_TRUE(caught_up());
  store::ChatFolderChanges none = take();
  EXPECT_TRUE(none.trusted);
  EXPECT_TRUE(none.chats.empty());

  write_text(chats / "s1" / "session.json", R"({"id":"s1"})");
  ASSERT_TRUE(caught_up());
  store::ChatFolderChanges changed = take();
  EXPECT_TRUE(changed.trusted);
  EXPECT_EQ(changed.chats, std::vector<std::string>{"s1"});

  watchers.stop();
  write_text(chats / "s1" / "session.json", R"({"id":"s1","title":"t"})");
  EXPECT_FALSE(take().trusted);
}

// The quit releases the watches before it stops the watchers: the store watcher goes at once, the
// chat lists trust none of its notices from then on, and the stop that follows ends the threads.
TEST(Watchers, ReleasedWatchesGoBeforeTheStop) {
  TempDir home, project;
  WatchersUnderTest under(home.path());
  Watchers& watchers = under.watchers;
  const fs::path chats =
      *under.data.project_data_dir(platform::canonical_path(project.path())->string()) / "sessions";
  fs::create_directories(chats / "s1");
  NoSources sources;
  NoChatNotices chats_told;
  auto take = [&] { return under.chat_folders.take(chats, base::Clock::system(), under.log); };

  watchers.start_watchers(sources, chats_told);
  ASSERT_TRUE(watchers.watch().store_watcher.has_watcher());
  (void)take();  // the first take of a folder looks at everything
  watchers.release_watches();
  EXPECT_FALSE(watchers.watch().store_watcher.has_watcher());
  EXPECT_FALSE(take().trusted);
  watchers.release_watches();  // a second release, and the stop after it, change nothing
  watchers.stop();
  EXPECT_FALSE(take().trusted);
}

}  // namespace
}  // namespace lumo::app
