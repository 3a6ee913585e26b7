// The chat list's cache follows the records in a real chats folder through a real folder watch,
// either a watcher of the watch's own or one above the chats folders that feeds it, as the store
// watcher does: records rewritten, made and deleted by other processes are seen by the next call;
// notices that are lost, late or never come (no watch) leave the list to look at every record,
// never to answer from memory.
#include "store/SessionListCache.h"

#include "RecordOpens.h"
#include "SessionListCacheFixture.h"
#include "TempDir.h"
#include "base/Clock.h"
#include "platform/DataFolder.h"
#include "platform/FileAccess.h"
#include "records/Session.h"
#include "store/ChatFolders.h"
#include "store/ChatStore.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace lumo::store::session_list_cache_test {
namespace {

TEST_P(SessionListCacheTest, FollowsChangesMadeBehindItsBackThroughTheWatch) {
  NoticeGate gate;
  SessionListCache cache = cache_with(gate);
  const records::Session first = make_chat("aaaa");
  make_chat("bbbb");
  EXPECT_EQ(*cache.shared_list_json(data, folder), uncached());
  EXPECT_EQ(*cache.shared_list_json(data, folder), uncached());

  rewrite_in_place(first.id, "aaaa", "AAAA");
  EXPECT_EQ(*cache.shared_list_json(data, folder), uncached());
  EXPECT_EQ(titles(uncached()), (std::vector<std::string>{"bbbb", "AAAA"}));

  // A chat made by another window, then one deleted.
  platform::DataFolder other_window(home.path(), base::Clock::system(), log);
  const records::Session third = make_chat("cccc", other_window);
  EXPECT_EQ(*cache.shared_list_json(data, folder), uncached());
  EXPECT_EQ(titles(uncached()).size(), 3u);
  fs::remove_all(record_file(first.id).parent_path());
  EXPECT_EQ(*cache.shared_list_json(data, folder), uncached());
  EXPECT_EQ(titles(uncached()), (std::vector<std::string>{"cccc", "bbbb"}));

  // The chats folder replaced whole under its name: the watch on the old one tells nothing.
  const fs::path sessions = chats_folder();
  fs::rename(sessions, sessions.string() + ".old");
  fs::create_directories(sessions);
  fs::rename(sessions.string() + ".old/" + third.id, sessions / third.id);
  EXPECT_EQ(*cache.shared_list_json(data, folder), uncached());
  rewrite_in_place(third.id, "cccc", "CCCC");
  EXPECT_EQ(*cache.shared_list_json(data, folder), uncached());
  EXPECT_EQ(titles(uncached()), (std::vector<std::string>{"CCCC"}));
}

// A reply still being sent keeps its text while a later call lists a change; a call that finds
// nothing changed hands out the kept text itself, not a copy.
TEST_P(SessionListCacheTest, AHandedOutReplyNeverChangesUnderItsReader) {
  NoticeGate gate;
  SessionListCache cache = cache_with(gate);
  const records::Session chat = make_chat("aaaa");
  make_chat("bbbb");
  // The notices of the two writes may come after the watch's short wait on a loaded machine:
  // a call they reach lists again, so the kept text is the one two calls in a row hand out.
  std::shared_ptr<const std::string> sent = cache.shared_list_json(data, folder);
  for (int call = 0; call < 200; ++call) {
    std::shared_ptr<const std::string> next = cache.shared_list_json(data, folder);
    if (next == sent) break;
    sent = std::move(next);
  }
  const std::string before = *sent;
  EXPECT_EQ(cache.shared_list_json(data, folder), sent);

  rewrite_in_place(chat.id, "aaaa", "AAAA");
  const std::shared_ptr<const std::string> after = cache.shared_list_json(data, folder);
  EXPECT_EQ(*after, uncached());
  EXPECT_EQ(titles(*after), (std::vector<std::string>{"bbbb", "AAAA"}));
  EXPECT_EQ(*sent, before);
  EXPECT_EQ(titles(*sent), (std::vector<std::string>{"bbbb", "aaaa"}));
}

TEST_P(SessionListCacheTest, LostOrLateNoticesNeverHideAChangeForGood) {
  NoticeGate gate;
  SessionListCache cache = cache_with(gate);
  const records::Session chat = make_chat("aaaa");
  (void)*cache.shared_list_json(data, folder);
  (void)*cache.shared_list_json(data, folder);

  // A notice that reaches the cache only after an answer was taken is seen by the next one; the
  // stale answer shows that the list really trusted the watch.
  gate.hold();
  rewrite_in_place(chat.id, "aaaa", "bbbb");
  EXPECT_EQ(titles(*cache.shared_list_json(data, folder)), (std::vector<std::string>{"aaaa"}));
  gate.release();
  EXPECT_EQ(*cache.shared_list_json(data, folder), uncached());
  EXPECT_EQ(titles(uncached()), (std::vector<std::string>{"bbbb"}));

  // Notices lost (the system's queue overflowed): the report of the loss brings a full look.
  gate.hold();
  rewrite_in_place(chat.id, "bbbb", "cccc");
  make_chat("dddd");
  gate.lose_held();
  EXPECT_EQ(*cache.shared_list_json(data, folder), uncached());
  EXPECT_EQ(titles(uncached()).size(), 2u);
}

TEST_P(SessionListCacheTest, RecordsTooFreshToTrustAreReadWithoutANotice) {
  NoticeGate gate;
  SessionListCache cache = cache_with(gate, std::chrono::hours(1));
  const records::Session chat = make_chat("aaaa");
  (void)*cache.shared_list_json(data, folder);
  (void)*cache.shared_list_json(data, folder);
  gate.hold();
  rewrite_in_place(chat.id, "aaaa", "bbbb");
  EXPECT_EQ(*cache.shared_list_json(data, folder), uncached());
  EXPECT_EQ(titles(uncached()), (std::vector<std::string>{"bbbb"}));
}

// The calls that follow a change within milliseconds (the hub's focus, its answer to the store's
// notice, the sessions' sync, the passes over the chats) share one read of the changed record,
// even while every record is too fresh to trust by its stamp, and read no other record; a
// second rewrite right after is read once more and seen.
TEST_P(SessionListCacheTest, TheCallsThatFollowAChangeShareOneReadOfIt) {
  NoticeGate gate;
  SessionListCache cache = cache_with(gate, std::chrono::hours(1));
  const records::Session changed = make_chat("aaaa");
  const records::Session other = make_chat("bbbb");
  // The first look, and the look that the watch's first take owes.
  (void)*cache.shared_list_json(data, folder);
  const nlohmann::json kept = nlohmann::json::parse(cache.changes_json(data, folder, 0, 0));
  testing::RecordOpens opens({chats_folder() / changed.id, chats_folder() / other.id});
  const std::map<std::string, int> none{{changed.id, 0}, {other.id, 0}};
  const std::map<std::string, int> one_of_changed{{changed.id, 1}, {other.id, 0}};
  (void)*cache.shared_list_json(data, folder);
  EXPECT_EQ(opens.take(), none);

  auto followers_see = [&](const std::string& title) {
    SCOPED_TRACE(title);
    const nlohmann::json changes = nlohmann::json::parse(cache.changes_json(
        data, folder, kept["gen"].get<std::uint64_t>(), kept["version"].get<std::uint64_t>()));
    ASSERT_EQ(changes["reset"], false);
    ASSERT_EQ(changes["rows"].size(), 1u);
    EXPECT_EQ(changes["rows"][0]["title"], title);
    EXPECT_EQ(titles(*cache.shared_list_json(data, folder)), (std::vector<std::string>{"bbbb", title}));
    (void)cache.list_version(data, folder);
    const std::vector<records::Session> chats = cache.chats(data, folder);
    ASSERT_EQ(chats.size(), 2u);
    EXPECT_EQ(chats[1].title, title);
    EXPECT_EQ(cache.chat_ids(data, folder, [](const ChatFacts&) { return true; }).size(), 2u);
  };
  rewrite_in_place(changed.id, "aaaa", "AAAA");
  (void)opens.take();  // the rewrite's own
  followers_see("AAAA");
  EXPECT_EQ(opens.take(), one_of_changed);

  rewrite_in_place(changed.id, "AAAA", "cccc");
  (void)opens.take();
  followers_see("cccc");
  EXPECT_EQ(opens.take(), one_of_changed);
}

// A part that follows a chat's changes gets its facts from the list while the watch vouches for
// what changed; otherwise (a project not looked at yet, notices lost) it gets none, and the look
// at every record that is owed then is made by the list's next call.
TEST_P(SessionListCacheTest, AFollowerTakesTheFactsTheWatchVouchesFor) {
  NoticeGate gate;
  SessionListCache cache = cache_with(gate);
  records::Session chat = make_chat("aaaa");
  EXPECT_FALSE(cache.kept_facts(data, folder, chat.id));
  (void)*cache.shared_list_json(data, folder);
  (void)*cache.shared_list_json(data, folder);

  platform::DataFolder other_window(home.path(), base::Clock::system(), log);
  chat.archived = true;
  save_session(other_window, folder, chat);
  const std::optional<ChatFacts> facts = cache.kept_facts(data, folder, chat.id);
  ASSERT_TRUE(facts.has_value());
  EXPECT_TRUE(facts->archived);
  EXPECT_FALSE(cache.kept_facts(data, folder, "no-such-chat"));

  gate.hold();
  rewrite_in_place(chat.id, "aaaa", "bbbb");
  gate.lose_held();
  EXPECT_FALSE(cache.kept_facts(data, folder, chat.id));
  EXPECT_EQ(*cache.shared_list_json(data, folder), uncached());
  EXPECT_EQ(titles(uncached()), (std::vector<std::string>{"bbbb"}));
}

TEST_F(SessionListCacheTest, WithoutAWatchEveryCallLooksAtEveryRecord) {
  const ChatFolderWatch::WatcherMaker failing = [](platform::NoticeHandler, base::Logger&)
      -> Result<std::unique_ptr<platform::FolderWatcher>> { return base::Error("no watches left"); };
  struct Case {
    const char* name;
    std::unique_ptr<ChatFolderWatch> watch;
  };
  Case cases[] = {{"watcher can't be made", std::make_unique<ChatFolderWatch>(64, failing)}, {"no watch", nullptr}};
  for (Case& one : cases) {
    SCOPED_TRACE(one.name);
    fs::remove_all(chats_folder());
    SessionListCache cache(std::chrono::nanoseconds(0), std::move(one.watch));
    const records::Session chat = make_chat("aaaa");
    (void)*cache.shared_list_json(data, folder);
    (void)*cache.shared_list_json(data, folder);
    rewrite_in_place(chat.id, "aaaa", "bbbb");
    EXPECT_EQ(*cache.shared_list_json(data, folder), uncached());
    EXPECT_EQ(titles(uncached()), (std::vector<std::string>{"bbbb"}));
  }
}

// The rows left to the program's exit are gone from the list: the next call reads every record
// again, and a window that kept the earlier list is told to start over.
TEST_F(SessionListCacheTest, RowsLeftToTheExitAreReadAgainByTheNextCall) {
  SessionListCache cache(std::chrono::nanoseconds(0), nullptr);
  const records::Session chat = make_chat("aaaa");
  const auto kept = nlohmann::json::parse(cache.changes_json(data, folder, 0, 0));
  cache.leave_to_exit();
  rewrite_in_place(chat.id, "aaaa", "bbbb");
  EXPECT_EQ(*cache.shared_list_json(data, folder), uncached());
  EXPECT_EQ(titles(uncached()), (std::vector<std::string>{"bbbb"}));
  const auto after = nlohmann::json::parse(cache.changes_json(data, folder, kept["gen"].get<std::uint64_t>(),
                                                              kept["version"].get<std::uint64_t>()));
  EXPECT_EQ(after["reset"], true);
}

// A project's first look, which takes each record's stamp as it opens it, over the entries a chats
// folder holds besides chats (a plain file, a chat folder whose record is not written yet, a
// record that does not parse), on one thread and on several: it lists what the uncached list
// gives, and the next look sees each of them once it became a chat.
TEST_F(SessionListCacheTest, AFirstLookOverEntriesThatAreNoChatsSeesThemBecomeChats) {
  for (const int chats : {3, 400}) {
    SCOPED_TRACE(chats);
    fs::remove_all(chats_folder());
    SessionListCache cache(std::chrono::nanoseconds(0), nullptr);
    std::string first;
    for (int i = 0; i < chats; ++i) {
      const records::Session chat = make_chat("c" + std::to_string(i));
      if (i == 0) first = chat.id;
    }
    const fs::path sessions = chats_folder();
    std::ofstream(sessions / "plain") << "{}";
    // A chat's folder copied by hand: the same chat, not a second one of the same id.
    fs::copy(sessions / first, sessions / (first + "-copy"));
    fs::create_directories(sessions / "being-made");
    fs::create_directories(sessions / "broken");
    std::ofstream(sessions / "broken" / "session.json") << R"({"id": )";
    EXPECT_EQ(*cache.shared_list_json(data, folder), uncached());

    records::Session made;
    made.folder = folder;
    made.harness = "claude";
    made.created = made.updated = 5;
    made.last_sent = 5;
    for (const auto& [id, title] : {std::pair{"being-made", "made"}, std::pair{"broken", "fixed"}}) {
      made.id = id;
      made.title = title;
      std::ofstream(sessions / id / "session.json") << records::session_json_pretty(made);
    }
    const std::string answer = *cache.shared_list_json(data, folder);
    EXPECT_EQ(answer, uncached());
    for (const char* title : {"made", "fixed", "c0"})
      EXPECT_EQ(std::ranges::count(titles(answer), title), 1) << title;
  }
}

// Without a watch, a record read while too fresh to trust by its stamp is read once more once it
// has settled, then trusted: a rewrite in the same tick of the file system's clock keeps the stamp,
// and would otherwise stay unseen for good.
TEST_F(SessionListCacheTest, ARecordReadWhileFreshIsReadOnceMoreWhenItSettles) {
  constexpr auto kSettle = std::chrono::milliseconds(300);
  SessionListCache cache(kSettle, nullptr);
  const records::Session chat = make_chat("aaaa");
  testing::RecordOpens opens({chats_folder() / chat.id});
  const std::map<std::string, int> one{{chat.id, 1}}, none{{chat.id, 0}};
  // The first look fills the record's `last_sent` and writes it back; the second reads what it wrote.
  (void)*cache.shared_list_json(data, folder);
  (void)*cache.shared_list_json(data, folder);
  ASSERT_GE(opens.take()[chat.id], 2);
  const auto record = chats_folder() / chat.id / "session.json";
  const auto stamp = platform::path_stamp(record);
  ASSERT_TRUE(stamp && stamp->exists);
  const auto written =
      std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::nanoseconds(std::max(stamp->mtime_ns, stamp->ctime_ns))));
  std::this_thread::sleep_until(written + kSettle + std::chrono::milliseconds(10));
  EXPECT_EQ(titles(*cache.shared_list_json(data, folder)), (std::vector<std::string>{"aaaa"}));
  EXPECT_EQ(opens.take(), one);
  (void)*cache.shared_list_json(data, folder);
  EXPECT_EQ(opens.take(), none);
}

TEST_P(SessionListCacheTest, AWriterRacingTheAnswersIsSeenByTheNextOne) {
  NoticeGate gate;
  SessionListCache cache = cache_with(gate);
  records::Session chat = make_chat("title 0");
  (void)*cache.shared_list_json(data, folder);
  std::atomic<bool> done = false;
  std::thread writer([&] {
    platform::DataFolder other_window(home.path(), base::Clock::system(), log);
    for (int i = 1; i <= 100; ++i) {
      chat.title = "title " + std::to_string(i);
      save_session(other_window, folder, chat);
    }
    done = true;
  });
  while (!done) (void)*cache.shared_list_json(data, folder);
  writer.join();
  EXPECT_EQ(titles(*cache.shared_list_json(data, folder)), (std::vector<std::string>{"title 100"}));
}

// A chat folder, or the chats folder, replaced whole, then at once the chat's record rewritten
// in place: the list after the replacement is right, and so is the one after the rewrite, which
// only a watch on the folder that now holds the record tells.
TEST_P(SessionListCacheTest, ARecordRewrittenRightAfterItsFolderWasReplacedIsSeen) {
  NoticeGate gate;
  SessionListCache cache = cache_with(gate);
  const records::Session chat = make_chat("aaaa");
  make_chat("bbbb");
  const fs::path sessions = chats_folder();
  const fs::path chat_folder = sessions / chat.id;
  auto swap_for_copy = [](const fs::path& target) {
    fs::copy(target, target.string() + ".new", fs::copy_options::recursive);
    fs::rename(target, target.string() + ".gone");
    fs::rename(target.string() + ".new", target);
    fs::remove_all(target.string() + ".gone");
  };
  const std::pair<const char*, std::function<void()>> replacements[] = {
      {"the chat folder swapped for a copy", [&] { swap_for_copy(chat_folder); }},
      {"the chat folder removed and made again",
       [&] {
         const std::string text = testing::read_text(chat_folder / "session.json");
         fs::remove_all(chat_folder);
         fs::create_directory(chat_folder);
         testing::write_text(chat_folder / "session.json", text);
       }},
      {"the chats folder swapped for a copy", [&] { swap_for_copy(sessions); }},
      {"the chats folder set aside, made again and the chat moved back",
       [&] {
         fs::rename(sessions, sessions.string() + ".old");
         fs::create_directory(sessions);
         for (const auto& entry : fs::directory_iterator(sessions.string() + ".old"))
           fs::rename(entry.path(), sessions / entry.path().filename());
         fs::remove_all(sessions.string() + ".old");
       }},
  };
  EXPECT_EQ(*cache.shared_list_json(data, folder), uncached());
  EXPECT_EQ(*cache.shared_list_json(data, folder), uncached());
  std::string title = "aaaa";
  for (const auto& [name, replace] : replacements) {
    SCOPED_TRACE(name);
    replace();
    EXPECT_EQ(*cache.shared_list_json(data, folder), uncached());
    const std::string next = title == "aaaa" ? "AAAA" : "aaaa";
    const fs::path record = record_file(chat.id);
    std::string text = testing::read_text(record);
    const std::size_t at = text.find('"' + title + '"');
    ASSERT_NE(at, std::string::npos);
    text.replace(at, title.size() + 2, '"' + next + '"');
    std::ofstream(record, std::ios::binary | std::ios::trunc) << text;
    title = next;
    const std::string listed = *cache.shared_list_json(data, folder);
    EXPECT_EQ(listed, uncached());
    EXPECT_EQ(titles(listed), (std::vector<std::string>{"bbbb", title}));
  }
}

// Every TEST_P of the suite, in whichever of its files, runs with both sources of notices.
INSTANTIATE_TEST_SUITE_P(Watches, SessionListCacheTest, ::testing::Values(Source::OwnWatcher, Source::FeedFromAbove),
                         source_name);

}  // namespace
}  // namespace lumo::store::session_list_cache_test
