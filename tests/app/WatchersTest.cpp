#include "app/Watchers.h"

#include "CaptureLogger.h"
#include "FakeLogind.h"
#include "Matchers.h"
#include "ProcStat.h"
#include "RecordOpens.h"
#include "TempDir.h"
#include "base/Channel.h"
#include "base/Clock.h"
#include "base/Runtime.h"
#include "platform/DataFolder.h"
#include "platform/FileAccess.h"
#include "store/AgentIndexCache.h"
#include "store/ChatFolderWatch.h"
#include "store/ChatStore.h"
#include "store/EventSink.h"
#include "store/SessionListCache.h"
#include "store/WatchEventLoop.h"
#include "surfaces/Attention.h"
#include "workspace/GitRunner.h"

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
  std::vector<std::pair<std::string, std::string>> take_all() {
    std::lock_guard guard(mutex);
    return std::exchange(events, {});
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

// Whether the slot holds a watcher.
bool holds_watcher(store::WatcherSlot& slot) {
  return slot.with([](const platform::FolderWatcher* watcher) { return watcher != nullptr; });
}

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
  explicit WatchersUnderTest(const fs::path& home, platform::WakeNoticeOptions wake = {})
      : data(home, base::Clock::system(), log),
        watchers(data, sink, workspaces, sessions, index, chat_folders, base::Clock::system(), log,
                 std::move(wake)) {}

  lumo::testing::CaptureLogger log;
  platform::DataFolder data;
  Sink sink;
  store::NoWorkspacesSync workspaces;
  CountingSessions sessions;
  store::AgentIndexCache index{std::nullopt, base::Clock::system(), log};
  store::ChatFolderWatch chat_folders{store::ChatFolderWatch::AwaitFeed{}};
  Watchers watchers;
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
  EXPECT_FALSE(holds_watcher(watchers.watch().store_watcher));
}

// Each wake from sleep runs the agents' histories' rescan and the sources' wake work on threads
// that are let go once done: a laptop's resumes, without end, keep no thread's stack (8 MB of
// address space each) until Lumo quits.
TEST(Watchers, TheThreadsOfEachWakeDoNotPileUp) {
  std::string why;
  std::unique_ptr<lumo::testing::FakeLogind> logind = lumo::testing::FakeLogind::start(why);
  if (!logind) GTEST_SKIP() << why;
  const std::size_t stack = lumo::testing::default_thread_stack_bytes();
  ASSERT_GT(stack, 0u);
  TempDir home;
  WatchersUnderTest under(home.path(), {.bus_address = logind->address()});
  struct Sources final : WatcherSources {
    std::optional<WatcherParts> workspace() override { return std::nullopt; }
    void watch_git_common_dirs() override {}
    // An agent-folder watcher that watches nothing, so each wake rescans the histories too.
    std::optional<WatcherParts> agent_folders() override {
      return WatcherParts{[](const platform::FolderNotice&) {}, {}, {}};
    }
    std::optional<WatcherParts> installs() override { return std::nullopt; }
    void on_wake() override {
      std::lock_guard guard(mutex);
      ++wakes;
      changed.notify_all();
    }
    std::mutex mutex;
    std::condition_variable changed;
    int wakes = 0;
  } sources;
  NoChatNotices chats;
  under.watchers.start_watchers(sources, chats);

  // Enough wakes that threads kept for good (two or more stacks a wake) stand well clear of what
  // ended threads may leave mapped: glibc keeps up to 40 MiB of their stacks for the next ones,
  // and on a busy machine a few wakes' threads still run as the last wake is told.
  constexpr int kWakes = 26;
  std::size_t before = 0;
  for (int i = 0; i < kWakes; ++i) {
    logind->sleep_and_wake();
    std::unique_lock lock(sources.mutex);
    ASSERT_TRUE(sources.changed.wait_for(lock, 20s, [&] { return sources.wakes == i + 1; })) << i;
    if (i == 1) before = lumo::testing::address_space_bytes();
  }
  const std::size_t after = lumo::testing::address_space_bytes();
  const std::size_t grown = after - std::min(before, after);
  EXPECT_LT(grown, static_cast<std::size_t>(kWakes - 2) / 2 * stack)
      << "grew by " << grown << " bytes over " << kWakes - 2 << " wakes";
  under.watchers.stop();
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
  ASSERT_TRUE(holds_watcher(watchers.watch().store_watcher));
  (void)take();  // the first take of a folder looks at everything
  watchers.release_watches();
  EXPECT_FALSE(holds_watcher(watchers.watch().store_watcher));
  EXPECT_FALSE(take().trusted);
  watchers.release_watches();  // a second release, and the stop after it, change nothing
  watchers.stop();
  EXPECT_FALSE(take().trusted);
}

// The parts that follow a chat's record share one read of it when it changes: the store
// watcher's notice tells the waiting chats, which take the record from the chat list, and the
// hub's calls around it read it no more. The record archived lets its waiting chat go and shows
// in the list; a second rewrite right after is read once more and shown.
TEST(Watchers, TheChatListAndTheWaitingChatsShareOneReadOfAChangedRecord) {
  TempDir home, project;
  lumo::testing::CaptureLogger log;
  base::Clock& clock = base::Clock::system();
  platform::DataFolder data(home.path(), clock, log);
  const std::string folder = platform::canonical_path(project.path())->string();
  ASSERT_THAT(
      data.write_config_value("recent_projects", nlohmann::ordered_json::array({{{"folder", folder}}})),
      IsOk());
  // Chats with a `last_sent`, which the list's first look would otherwise write in.
  auto made = [&](const std::string& sid) {
    records::Session chat;
    chat.id = sid;
    chat.folder = folder;
    chat.harness = "claude";
    chat.created = chat.updated = 1000;
    chat.last_sent = 1000;
    store::save_session(data, folder, chat);
    return chat;
  };
  const records::Session waiting = made("waiting");
  const records::Session other = made("other");
  const fs::path chats = *data.project_data_dir(folder) / "sessions";

  Sink sink;
  store::NoWorkspacesSync workspaces;
  CountingSessions sessions;
  store::AgentIndexCache index{std::nullopt, clock, log};
  // As the application makes it, but its takes wait for the store watcher however long a loaded
  // machine keeps it from its queue.
  store::SessionListCache list{
      std::chrono::milliseconds(100),
      std::make_unique<store::ChatFolderWatch>(store::ChatFolderWatch::AwaitFeed{}, 64,
                                               store::ChatFolderWatch::WatcherMaker{}, 60s)};
  workspace::GitRunner git{clock, log};
  base::Runtime runtime{{.workers = 1, .blocking_quick = 1, .blocking_max = 1}, log, clock};
  surfaces::NoAttentionWindows windows;
  surfaces::AttentionMap attention({.data = data,
                                    .git = git,
                                    .chats = list,
                                    .runtime = runtime,
                                    .clock = clock,
                                    .log = log,
                                    .events = sink,
                                    .windows = windows});
  // The store watcher's notices of chat records, told to the waiting chats as the application
  // does, and counted once they have been handled.
  struct Told final : ChatRecordNotices {
    explicit Told(surfaces::AttentionMap& a) : attention(a) {}
    void chat_record_changed(const std::string& fold, std::string_view sid) override {
      attention.chat_record_changed(fold, sid);
      std::lock_guard guard(mutex);
      ++handled;
      changed.notify_all();
    }
    void chat_records_lost() override { attention.recheck_chat_records(); }
    bool wait_for(int count) {
      std::unique_lock lock(mutex);
      return changed.wait_for(lock, 20s, [&] { return handled >= count; });
    }
    surfaces::AttentionMap& attention;
    std::mutex mutex;
    std::condition_variable changed;
    int handled = 0;
  } told(attention);
  // Made last, so it stops before what its consumer tells goes.
  Watchers watchers{data, sink, workspaces, sessions, index, *list.folder_watch(), clock, log};
  NoSources sources;
  watchers.start_watchers(sources, told);

  // The hub's first look, and the look that the first take of the fed watch owes.
  (void)list.changes_json(data, folder, 0, 0);
  const nlohmann::json kept = nlohmann::json::parse(list.changes_json(data, folder, 0, 0));
  attention.notify_attention(folder, waiting.id, turn::AttentionNeed::Answer);
  (void)sink.take_all();
  lumo::testing::RecordOpens opens({chats / waiting.id, chats / other.id});
  const std::map<std::string, int> one_read{{waiting.id, 1}, {other.id, 0}};
  // What the hub's answer after the store's notice holds of the changed chat.
  auto hub_row = [&] {
    const nlohmann::json changes = nlohmann::json::parse(list.changes_json(
        data, folder, kept["gen"].get<std::uint64_t>(), kept["version"].get<std::uint64_t>()));
    EXPECT_EQ(changes["reset"], false);
    EXPECT_EQ(changes["rows"].size(), 1u);
    return changes["rows"].empty() ? nlohmann::json() : changes["rows"][0];
  };
  auto change = [&](std::function<void(records::Session&)> edit) {
    ASSERT_TRUE(store::update_session(data, folder, waiting.id, [&](records::Session& chat) {
      edit(chat);
      return store::Save::Yes;
    }));
    (void)opens.take();  // the change's own
  };

  change([](records::Session& chat) { chat.archived = true; });
  ASSERT_TRUE(sink.wait_for("lumo://attention"));
  ASSERT_TRUE(told.wait_for(1));
  EXPECT_EQ(hub_row()["archived"], true);
  EXPECT_EQ(opens.take(), one_read);
  const auto events = sink.take_all();
  const auto let_go = nlohmann::ordered_json({{"fold", folder}, {"sid", waiting.id}, {"need", false}}).dump();
  EXPECT_NE(std::find(events.begin(), events.end(), std::make_pair(std::string("lumo://attention"), let_go)),
            events.end());

  change([](records::Session& chat) { chat.title = "Archived at once"; });
  EXPECT_EQ(hub_row()["title"], "Archived at once");
  ASSERT_TRUE(told.wait_for(2));
  (void)hub_row();
  EXPECT_EQ(opens.take(), one_read);

  watchers.stop();
  runtime.shutdown();
}

}  // namespace
}  // namespace lumo::app
