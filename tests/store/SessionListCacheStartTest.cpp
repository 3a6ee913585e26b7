// The chat list's cache while its watch cannot vouch yet for what changed, as at the start: a large
// folder's watch is placed in the background, the calls that come meanwhile wait for it or share
// the next look at every record, and a list the store watcher feeds is right before, while and
// after its feed.
#include "Eventually.h"
#include "ProcStat.h"
#include "RecordOpens.h"
#include "SessionListCacheFixture.h"
#include "platform/FolderWatcher.h"
#include "records/Session.h"
#include "store/ChatFolderWatch.h"
#include "store/ChatFolders.h"
#include "store/ChatStore.h"
#include "store/SessionListCache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace lumo::store::session_list_cache_test {
namespace {

// A folder large enough that its first look reads on several threads and its watch is placed
// in the background: every answer, while the watch is being placed and after, is the list as
// made without a cache.
TEST_P(SessionListCacheTest, ALargeFolderIsRightWhileItsWatchIsPlaced) {
  NoticeGate gate;
  SessionListCache cache = cache_with(gate);
  const std::vector<records::Session> made = make_large_folder();
  for (int round = 0; round < 6; ++round) {
    EXPECT_EQ(*cache.shared_list_json(data, folder), uncached()) << "round " << round;
    const std::string& sid = made[static_cast<std::size_t>(round * 97)].id;
    const std::string title = "tttt" + std::to_string(round * 97);
    rewrite_in_place(sid, title, std::string(title.size(), 'X'));
  }
  EXPECT_EQ(*cache.shared_list_json(data, folder), uncached());
}

// A call that comes while a large folder's watch is being placed waits for it: its answer holds
// the chats saved before the watch was placed, and the calls after it trust the watch (a held
// notice leaves an answer stale, which shows the trust).
TEST_F(SessionListCacheTest, ACallWhileTheWatchIsPlacedWaitsForItAndSeesWhatChangedMeanwhile) {
  NoticeGate gate;
  std::promise<void> go_on;
  std::shared_future<void> placing_may_end = go_on.get_future().share();
  ChatFolderWatch::WatcherMaker held_maker = [&gate, placing_may_end](platform::NoticeHandler handler,
                                                                      base::Logger& log) {
    placing_may_end.wait();
    return gate.maker()(std::move(handler), log);
  };
  SessionListCache cache(std::chrono::nanoseconds(0),
                         std::make_unique<ChatFolderWatch>(64, held_maker, std::chrono::seconds(60)));
  const std::vector<records::Session> made = make_large_folder();
  EXPECT_EQ(*cache.shared_list_json(data, folder), uncached());

  rewrite_in_place(made[5].id, "tttt5", "TTTT5");
  make_chat("aaaa");
  std::atomic<bool> placing_ended = false;
  auto waiting = std::async(std::launch::async, [&] {
    std::string answer = *cache.shared_list_json(data, folder);
    return std::pair(placing_ended.load(), std::move(answer));
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  placing_ended = true;
  go_on.set_value();
  const auto [after_placing, answer] = waiting.get();
  EXPECT_TRUE(after_placing);
  EXPECT_EQ(answer, uncached());
  const std::vector<std::string> seen = titles(answer);
  EXPECT_EQ(seen.front(), "aaaa");
  EXPECT_NE(std::ranges::find(seen, "TTTT5"), seen.end());

  gate.hold();
  rewrite_in_place(made[7].id, "tttt7", "TTTT7");
  EXPECT_EQ(std::ranges::count(titles(*cache.shared_list_json(data, folder)), "TTTT7"), 0);
  gate.release();
  EXPECT_EQ(*cache.shared_list_json(data, folder), uncached());
}

// The calls that come while another call looks at every record (the start's passes and the
// hub's first lists, before the watch can vouch for what changed) share the one look that begins
// after they came, rather than each making its own: a record that did not change is read once
// more for all of them (every record is too fresh to trust here, so each look of its own would
// read it again), and each answer holds the change made before the calls came. The first look is
// held on a record that is a pipe until the calls wait for it.
TEST_F(SessionListCacheTest, TheCallsThatWaitForALookShareTheNextOne) {
  SessionListCache cache(std::chrono::hours(1), nullptr);
  // With their `last_sent`, so that no look writes them back.
  records::Session unchanged = make_chat("aaaa");
  records::Session changed = make_chat("bbbb");
  for (records::Session* chat : {&unchanged, &changed}) {
    chat->last_sent = chat->created;
    save_session(data, folder, *chat);
  }
  const fs::path held = chats_folder() / "held";
  fs::create_directories(held);
  ASSERT_EQ(::mkfifo((held / "session.json").c_str(), 0600), 0);
  testing::RecordOpens opens({chats_folder() / unchanged.id});

  auto first = std::async(std::launch::async, [&] { return *cache.shared_list_json(data, folder); });
  // The first look has the pipe open once a writer can open it without waiting.
  int writer = -1;
  ASSERT_TRUE(testing::eventually([&] {
    writer = ::open((held / "session.json").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    return writer >= 0;
  }));
  rewrite_in_place(changed.id, "bbbb", "BBBB");
  std::mutex mutex;
  std::vector<pid_t> callers;
  std::vector<std::future<std::string>> answers;
  for (int i = 0; i < 3; ++i)
    answers.push_back(std::async(std::launch::async, [&] {
      {
        std::lock_guard lock(mutex);
        callers.push_back(::gettid());
      }
      return *cache.shared_list_json(data, folder);
    }));
  // Each caller waits for the look (in a futex: the only wait a call makes here).
  const bool all_waiting = testing::eventually([&] {
    std::lock_guard lock(mutex);
    return callers.size() == 3 && std::ranges::all_of(callers, [](pid_t tid) {
             const auto syscall =
                 testing::read_proc_file("/proc/self/task/" + std::to_string(tid) + "/syscall");
             return syscall && syscall->starts_with(std::to_string(SYS_futex) + " ");
           });
  });
  // The pipe gives way to a plain record for the looks after the first, then the first look's
  // read of it ends.
  records::Session later;
  later.id = "held";
  later.folder = folder;
  later.harness = "claude";
  later.title = "held";
  later.created = later.updated = 5;
  later.last_sent = 5;
  std::ofstream(held / "record.tmp") << records::session_json_pretty(later);
  fs::rename(held / "record.tmp", held / "session.json");
  ::close(writer);
  EXPECT_TRUE(all_waiting);
  (void)first.get();
  std::vector<std::string> got;
  for (auto& answer : answers)
    got.push_back(answer.get());
  EXPECT_EQ(opens.take()[unchanged.id], 2);
  for (const std::string& answer : got) {
    EXPECT_EQ(answer, got.front());
    EXPECT_EQ(std::ranges::count(titles(answer), "BBBB"), 1);
  }
  EXPECT_EQ(got.front(), uncached());
}

// The store watcher starts after the first lists are made and stops before they go: a list fed
// by it answers right before its feed comes, trusts the notices while fed (a held notice leaves
// an answer stale, which shows the trust), also in a project whose data folder is made after the
// feed came, and answers right again once the feed ended.
TEST_F(SessionListCacheTest, AFedListIsRightBeforeWhileAndAfterItsFeed) {
  NoticeGate gate;
  SessionListCache cache(std::chrono::nanoseconds(0), gate.fed_watch(projects_folder(), log));
  const records::Session chat = make_chat("aaaa");
  auto held_rewrite = [&](const std::string& in, const records::Session& of, const std::string& from,
                          const std::string& to) {
    gate.hold();
    rewrite_in_place(of.id, from, to);
    const std::string answer = *cache.shared_list_json(data, in);
    gate.release();
    return titles(answer);
  };
  EXPECT_EQ(*cache.shared_list_json(data, folder), uncached());
  EXPECT_EQ(*cache.shared_list_json(data, folder), uncached());
  EXPECT_EQ(held_rewrite(folder, chat, "aaaa", "bbbb"), std::vector<std::string>{"bbbb"});

  gate.start_feed();
  (void)*cache.shared_list_json(data, folder);
  (void)*cache.shared_list_json(data, folder);
  EXPECT_EQ(held_rewrite(folder, chat, "bbbb", "cccc"), std::vector<std::string>{"bbbb"});
  EXPECT_EQ(*cache.shared_list_json(data, folder), uncached());
  EXPECT_EQ(titles(uncached()), std::vector<std::string>{"cccc"});

  const std::string added = (home.path() / "added").string();
  fs::create_directories(added);
  records::Session other = create_session(data, added, "claude");
  other.title = "xxxx";
  save_session(data, added, other);
  (void)*cache.shared_list_json(data, added);
  (void)*cache.shared_list_json(data, added);
  const std::string other_record = (*sessions_dir(data, added) / other.id / "session.json").string();
  gate.hold();
  const std::string command = "sed -i 's/\"xxxx\"/\"yyyy\"/' '" + other_record + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(titles(*cache.shared_list_json(data, added)), std::vector<std::string>{"xxxx"});
  gate.release();
  EXPECT_EQ(titles(*cache.shared_list_json(data, added)), std::vector<std::string>{"yyyy"});

  cache.folder_watch()->end_feed();
  EXPECT_EQ(held_rewrite(folder, chat, "cccc", "dddd"), std::vector<std::string>{"dddd"});
}

}  // namespace
}  // namespace lumo::store::session_list_cache_test
