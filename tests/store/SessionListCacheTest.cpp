// The chat list's cache over a real chats folder and a real folder watch, either a watcher of the
// watch's own or one above the chats folders that feeds it, as the store watcher does: records
// rewritten, made and deleted by other processes are seen by the next call; notices that are
// lost, late or never come (no watch) leave the list to look at every record, never to answer
// from memory.
#include "store/SessionListCache.h"

#include "CaptureLogger.h"
#include "Eventually.h"
#include "ProcStat.h"
#include "RecordOpens.h"
#include "TempDir.h"
#include "base/Clock.h"
#include "platform/DataFolder.h"
#include "platform/FileAccess.h"
#include "records/Session.h"
#include "store/ChatDeletion.h"
#include "store/ChatFolders.h"
#include "store/ChatStore.h"
#include "store/TranscriptPages.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace lumo::store {
namespace {

namespace fs = std::filesystem;

// Where the chat list's watch learns of changes.
enum class Source {
  OwnWatcher,
  // A watcher of the projects folder, made before the list, feeding the watch once the list has
  // answered a first time.
  FeedFromAbove,
};

std::string source_name(const ::testing::TestParamInfo<Source>& info) {
  return info.param == Source::OwnWatcher ? "OwnWatcher" : "FeedFromAbove";
}

// Stands between the real watcher and the cache: passes notices on, or holds them back until
// released (or for good, as notices the system lost).
class NoticeGate {
 public:
  // A watch that waits for its feed: a watcher of `projects` (and every folder below it) that
  // the gate stands behind. The feed is given by start_feed(); the watch owns the watcher
  // through it.
  std::unique_ptr<ChatFolderWatch> fed_watch(const fs::path& projects, base::Logger& log) {
    auto watch = std::make_unique<ChatFolderWatch>(ChatFolderWatch::AwaitFeed{}, 64, ChatFolderWatch::WatcherMaker{},
                                                   std::chrono::seconds(60));
    ChatFolderWatch* raw = watch.get();
    {
      std::lock_guard lock(m_mutex);
      m_to_cache = [raw](const platform::FolderNotice& notice) { raw->note(notice); };
    }
    auto made = platform::FolderWatcher::create([this](const platform::FolderNotice& notice) { pass(notice); }, log);
    EXPECT_TRUE(made.has_value());
    if (!made) return watch;
    std::shared_ptr<platform::FolderWatcher> watcher = std::move(*made);
    const std::string root = platform::canonical_path(projects).value_or(projects).string();
    EXPECT_TRUE(watcher->watch(root, platform::Recursive::Yes).has_value());
    m_feed = [raw, watcher, root] {
      raw->feed({.root = root,
                 .caught_up = [watcher] { return watcher->caught_up(); },
                 .watches_missed = [watcher] { return watcher->watches_missed(); }});
    };
    return watch;
  }
  void start_feed() {
    if (m_feed) std::exchange(m_feed, {})();
  }
  ChatFolderWatch::WatcherMaker maker() {
    return [this](platform::NoticeHandler handler, base::Logger& log) {
      {
        std::lock_guard lock(m_mutex);
        m_to_cache = std::move(handler);
      }
      return platform::FolderWatcher::create([this](const platform::FolderNotice& notice) { pass(notice); }, log);
    };
  }
  void hold() {
    std::lock_guard lock(m_mutex);
    m_holding = true;
  }
  // Delivers what was held, and what comes later at once.
  void release() {
    std::vector<platform::FolderNotice> held;
    platform::NoticeHandler to_cache;
    {
      std::lock_guard lock(m_mutex);
      m_holding = false;
      held = std::exchange(m_held, {});
      to_cache = m_to_cache;
    }
    for (const platform::FolderNotice& notice : held) to_cache(notice);
  }
  // Drops what was held, as a full system queue would, and reports the loss.
  void lose_held() {
    platform::NoticeHandler to_cache;
    {
      std::lock_guard lock(m_mutex);
      m_holding = false;
      m_held.clear();
      to_cache = m_to_cache;
    }
    to_cache(platform::FolderNotice{.rescan = true});
  }

 private:
  void pass(const platform::FolderNotice& notice) {
    platform::NoticeHandler to_cache;
    {
      std::lock_guard lock(m_mutex);
      if (m_holding) return m_held.push_back(notice);
      to_cache = m_to_cache;
    }
    to_cache(notice);
  }

  std::function<void()> m_feed;
  std::mutex m_mutex;
  bool m_holding = false;
  std::vector<platform::FolderNotice> m_held;
  platform::NoticeHandler m_to_cache;
};

class SessionListCacheTest : public ::testing::TestWithParam<Source> {
 protected:
  void SetUp() override { fs::create_directories(folder); }
  // The watch waits for notices in real time, so the data folder runs on the system's clock. A
  // loaded machine can keep the watcher's thread from its queue for longer than the product's
  // few milliseconds, and a take that finds it behind rightly looks at everything; the tests
  // that show what a trusted take answers wait for the watcher as long as it needs.
  SessionListCache cache_with(NoticeGate& gate, std::chrono::nanoseconds settle = std::chrono::nanoseconds(0)) {
    if (GetParam() == Source::OwnWatcher)
      return SessionListCache(settle, std::make_unique<ChatFolderWatch>(64, gate.maker(), std::chrono::seconds(60)));
    std::unique_ptr<ChatFolderWatch> watch = gate.fed_watch(projects_folder(), log);
    gate.start_feed();
    return SessionListCache(settle, std::move(watch));
  }
  records::Session make_chat(const std::string& title, platform::DataFolder& writer) {
    records::Session chat = create_session(writer, folder, "claude");
    chat.title = title;
    save_session(writer, folder, chat);
    return chat;
  }
  records::Session make_chat(const std::string& title) { return make_chat(title, data); }
  // The list as it is made without any cache.
  std::string uncached() {
    std::vector<records::Session> chats = list_sessions(data, folder);
    backfill_last_sent(data, folder, chats);
    return records::write_session_list_json(chats);
  }
  static std::vector<std::string> titles(const std::string& reply) {
    std::vector<std::string> found;
    for (const nlohmann::json& row : nlohmann::json::parse(reply)) found.push_back(row.value("title", ""));
    return found;
  }
  // A folder large enough that its watch is placed in the background: chats "chat-<i>" titled
  // "tttt<i>", the later ones newer.
  std::vector<records::Session> make_large_folder() {
    const fs::path chats = chats_folder();
    std::vector<records::Session> made;
    for (int i = 0; i < 2100; ++i) {
      records::Session chat;
      chat.id = "chat-" + std::to_string(i);
      chat.folder = folder;
      chat.harness = "claude";
      chat.title = "tttt" + std::to_string(i);
      chat.created = 1000 + static_cast<std::uint64_t>(i);
      chat.updated = chat.created;
      chat.last_sent = chat.created;
      fs::create_directories(chats / chat.id);
      std::ofstream(chats / chat.id / "session.json") << records::session_json_pretty(chat);
      made.push_back(chat);
    }
    return made;
  }
  fs::path record_file(const std::string& sid) { return chats_folder() / sid / "session.json"; }
  // The folder of every project's data, as the store watcher watches it.
  fs::path projects_folder() { return chats_folder().parent_path().parent_path(); }
  fs::path chats_folder() {
    std::optional<fs::path> sessions = sessions_dir(data, folder);
    EXPECT_TRUE(sessions.has_value());
    return sessions.value_or(home.path() / "missing");
  }
  // Another process swaps one title for another of the same length and puts the modification
  // time back, so only the change time and the watch tell.
  void rewrite_in_place(const std::string& sid, const std::string& from, const std::string& to) {
    ASSERT_EQ(from.size(), to.size());
    const std::string command = "python3 -c \"import os,sys; p=sys.argv[1]; s=os.stat(p); t=open(p).read(); "
                                "open(p,'w').write(t.replace(sys.argv[2], sys.argv[3])); "
                                "os.utime(p, ns=(s.st_atime_ns, s.st_mtime_ns))\" '" +
                                record_file(sid).string() + "' '\"" + from + "\"' '\"" + to + "\"'";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }

  testing::TempDir home;
  testing::CaptureLogger log;
  platform::DataFolder data{home.path(), base::Clock::system(), log};
  std::string folder = (home.path() / "project").string();
};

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
    for (int i = 0; i < chats; ++i)
      make_chat("c" + std::to_string(i));
    const fs::path sessions = chats_folder();
    std::ofstream(sessions / "plain") << "{}";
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
    for (const char* title : {"made", "fixed"})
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

// A window that keeps the list and applies every answer of changes_json holds, after each change
// behind the cache's back, exactly the rows a fresh reset answer gives; each row carries only the
// members the list shows.
TEST_P(SessionListCacheTest, AWindowKeepingTheListAppliesOnlyWhatChanged) {
  NoticeGate gate;
  SessionListCache cache = cache_with(gate);
  std::map<std::string, nlohmann::json> kept;
  std::uint64_t gen = 0, version = 0;
  auto answer = [&](std::uint64_t with_gen, std::uint64_t since) {
    return nlohmann::json::parse(cache.changes_json(data, folder, with_gen, since));
  };
  // Applies one answer; gives how many rows and gone ids it carried.
  auto follow = [&]() -> std::pair<std::size_t, std::size_t> {
    const nlohmann::json changes = answer(gen, version);
    if (changes["reset"] == true) kept.clear();
    for (const auto& id : changes["gone"]) kept.erase(id.get<std::string>());
    for (const auto& row : changes["rows"]) kept[row["id"].get<std::string>()] = row;
    gen = changes["gen"].get<std::uint64_t>();
    version = changes["version"].get<std::uint64_t>();
    return {changes["rows"].size(), changes["gone"].size()};
  };
  auto fresh = [&]() {
    const nlohmann::json whole = answer(0, 0);
    EXPECT_EQ(whole["reset"], true);
    std::map<std::string, nlohmann::json> rows;
    for (const auto& row : whole["rows"]) rows[row["id"].get<std::string>()] = row;
    return rows;
  };

  records::Session first = make_chat("aaaa");
  first.model = "sonnet";
  first.harness_session_id = "agent-1";
  save_session(data, folder, first);
  const records::Session second = make_chat("bbbb");
  EXPECT_EQ(follow(), (std::pair<std::size_t, std::size_t>{2, 0}));
  EXPECT_EQ(kept, fresh());
  std::set<std::string> keys;
  for (const auto& [key, value] : kept.at(first.id).items()) keys.insert(key);
  // Not the agent's session id, nor the model: only what the list shows.
  EXPECT_EQ(keys, (std::set<std::string>{"id", "title", "harness", "workspace_id", "status", "last_sent", "created",
                                         "updated", "hidden"}));
  EXPECT_EQ(follow(), (std::pair<std::size_t, std::size_t>{0, 0}));

  rewrite_in_place(first.id, "aaaa", "AAAA");
  EXPECT_EQ(follow(), (std::pair<std::size_t, std::size_t>{1, 0}));
  EXPECT_EQ(kept.at(first.id)["title"], "AAAA");
  EXPECT_EQ(kept, fresh());

  const records::Session third = make_chat("cccc");
  fs::remove_all(record_file(second.id).parent_path());
  EXPECT_EQ(follow(), (std::pair<std::size_t, std::size_t>{1, 1}));
  EXPECT_EQ(kept, fresh());

  // A record that stops parsing leaves, and comes back once written whole again.
  std::ofstream(record_file(third.id), std::ios::trunc) << "{ not json";
  EXPECT_EQ(follow(), (std::pair<std::size_t, std::size_t>{0, 1}));
  EXPECT_EQ(kept, fresh());
  save_session(data, folder, third);
  EXPECT_EQ(follow(), (std::pair<std::size_t, std::size_t>{1, 0}));
  EXPECT_EQ(kept, fresh());

  // An imported chat leaves once its agent session is marked internal.
  first.imported = true;
  save_session(data, folder, first);
  EXPECT_EQ(follow().first, 1u);
  ASSERT_EQ(add_agent_internal_ids(data, folder, {"agent-1"}), 1u);
  EXPECT_EQ(follow(), (std::pair<std::size_t, std::size_t>{0, 1}));
  EXPECT_EQ(kept, fresh());
  EXPECT_EQ(kept.size(), 1u);

  // A generation the list never had, or a version ahead of it, brings the whole list.
  EXPECT_EQ(answer(gen + 1, version)["reset"], true);
  EXPECT_EQ(answer(gen, version + 1)["reset"], true);
  EXPECT_EQ(answer(gen, version)["reset"], false);
  // Another cache (another run) never passes for this one.
  SessionListCache other = cache_with(gate);
  EXPECT_EQ(nlohmann::json::parse(other.changes_json(data, folder, gen, version))["reset"], true);
}

// A new window gets the list a page at a time: first the newest chats and those the list shows
// wherever they are, then, page after page, the chats after the rows it holds, beside what
// changed meanwhile; once the last page is in, it holds the list as a fresh answer gives it.
TEST_P(SessionListCacheTest, ANewWindowGetsTheListAPageAtATime) {
  NoticeGate gate;
  SessionListCache cache = cache_with(gate);
  auto chat = [&](const std::string& id, std::uint64_t updated, std::function<void(records::Session&)> edit = {}) {
    records::Session s;
    s.id = id;
    s.folder = folder;
    s.harness = "claude";
    s.title = id;
    s.created = updated;
    s.updated = updated;
    s.last_sent = updated;
    if (edit) edit(s);
    save_session(data, folder, s);
  };
  for (int i = 0; i < 12; ++i) chat("plain-" + std::to_string(i), 1000 - static_cast<std::uint64_t>(i) * 10);
  // Deep in the list, each shown wherever it is: pinned, stopped with an error, finished and not
  // looked at, and the one chat of a workspace.
  chat("pinned", 10, [](records::Session& s) {
    s.pinned = "top";
    s.pinned_at = 1;
  });
  chat("failed", 9, [](records::Session& s) { s.status = "error"; });
  chat("finished", 8, [](records::Session& s) {
    s.ended_at = 8;
    s.seen_at = 7;
  });
  chat("looked-at", 7, [](records::Session& s) {
    s.ended_at = 6;
    s.seen_at = 7;
  });
  chat("in-a-workspace", 6, [](records::Session& s) { s.workspace_id = "ws-1"; });
  chat("archived-in-another", 5, [](records::Session& s) {
    s.workspace_id = "ws-2";
    s.archived = true;
  });

  auto parse = [](const std::string& text) { return nlohmann::json::parse(text); };
  auto ids_of = [](const nlohmann::json& answer) {
    std::vector<std::string> ids;
    for (const auto& row : answer["rows"]) ids.push_back(row["id"].get<std::string>());
    return ids;
  };
  const nlohmann::json first = parse(cache.changes_json(data, folder, 0, 0, {.limit = 3}));
  EXPECT_EQ(first["reset"], true);
  EXPECT_EQ(ids_of(first), (std::vector<std::string>{"plain-0", "plain-1", "plain-2", "pinned", "failed", "finished",
                                                      "in-a-workspace"}));
  ASSERT_TRUE(first["more"].is_string());

  // Until the last page: one chat not sent yet is renamed to the top, one goes, one is made.
  std::map<std::string, nlohmann::json> kept;
  for (const auto& row : first["rows"]) kept[row["id"].get<std::string>()] = row;
  std::uint64_t gen = first["gen"], version = first["version"];
  std::string more = first["more"];
  int pages = 0;
  while (true) {
    if (pages == 1) {
      chat("plain-9", 2000, [](records::Session& s) { s.title = "renamed"; });
      fs::remove_all(record_file("plain-10").parent_path());
      chat("made", 1500);
    }
    const nlohmann::json page = parse(cache.changes_json(data, folder, gen, version, {.limit = 3, .after = more}));
    ASSERT_EQ(page["reset"], false);
    for (const auto& id : page["gone"]) kept.erase(id.get<std::string>());
    for (const auto& row : page["rows"]) kept[row["id"].get<std::string>()] = row;
    gen = page["gen"];
    version = page["version"];
    ++pages;
    if (!page["more"].is_string()) break;
    more = page["more"];
    ASSERT_LT(pages, 10);
  }
  EXPECT_GT(pages, 2);
  std::map<std::string, nlohmann::json> whole;
  const nlohmann::json fresh = parse(cache.changes_json(data, folder, 0, 0));
  for (const auto& row : fresh["rows"]) whole[row["id"].get<std::string>()] = row;
  EXPECT_EQ(kept, whole);
  EXPECT_EQ(kept.at("plain-9")["title"], "renamed");

  // A cursor the list never gave starts the window over.
  EXPECT_EQ(parse(cache.changes_json(data, folder, gen, version, {.limit = 3, .after = "not a cursor"}))["reset"], true);
}

// The passes over every chat (the waiting chats' scan, the empty-chat sweep, the start's repairs)
// pick chats by the facts read with each record, and follow a record that changes.
TEST_P(SessionListCacheTest, PassesOverEveryChatPickByTheFactsReadWithEachRecord) {
  NoticeGate gate;
  SessionListCache cache = cache_with(gate);
  auto chat = [&](const std::string& id, std::function<void(records::Session&)> edit) {
    records::Session s;
    s.id = id;
    s.folder = folder;
    s.harness = "claude";
    s.title = id;
    s.created = s.updated = 100;
    edit(s);
    save_session(data, folder, s);
  };
  chat("used", [](records::Session& s) { s.harness_session_id = "agent"; });
  chat("unused", [](records::Session&) {});
  chat("archived", [](records::Session& s) { s.archived = true; });
  chat("running", [](records::Session& s) { s.status = "running"; });
  chat("imported", [](records::Session& s) { s.imported = true; });
  chat("prompt", [](records::Session& s) { s.title = "[Lumo internal] name this chat"; });
  auto sorted_ids = [&](const ChatFilter& keep) {
    std::vector<std::string> ids = cache.chat_ids(data, folder, keep);
    std::ranges::sort(ids);
    return ids;
  };
  struct Case {
    const char* pass;
    ChatFilter keep;
    std::vector<std::string> ids;
  };
  const Case cases[] = {
      {"waiting chats' scan", [](const ChatFacts& f) { return !f.imported && !f.archived && !f.running; },
       {"prompt", "unused", "used"}},
      {"empty-chat sweep", [](const ChatFacts& f) { return !f.shows_use; }, {"prompt", "unused"}},
      {"transcript check", [](const ChatFacts& f) { return !f.imported && f.agent_session; }, {"used"}},
      {"title repair", [](const ChatFacts& f) { return f.prompt_title; }, {"prompt"}},
      {"interrupted turns", [](const ChatFacts& f) { return f.running; }, {"running"}},
  };
  for (const Case& c : cases) EXPECT_EQ(sorted_ids(c.keep), c.ids) << c.pass;
  const std::vector<records::Session> unused =
      cache.chats_where(data, folder, [](const ChatFacts& f) { return f.prompt_title; });
  ASSERT_EQ(unused.size(), 1u);
  EXPECT_EQ(unused[0], *load_session(data, folder, "prompt"));

  // A record that changes is picked by its new facts; the list's version tells it changed.
  const std::uint64_t before = cache.list_version(data, folder);
  EXPECT_EQ(cache.list_version(data, folder), before);
  chat("unused", [](records::Session& s) { s.msg_count = 1; });
  EXPECT_EQ(sorted_ids([](const ChatFacts& f) { return !f.shows_use; }), std::vector<std::string>{"prompt"});
  EXPECT_NE(cache.list_version(data, folder), before);
}

// A pass that keeps some chats gets them in the order they have in the whole list (newest first,
// ties in the listing's order), and its first few are the first few of those.
TEST_P(SessionListCacheTest, APickKeepsTheOrderOfTheWholeList) {
  NoticeGate gate;
  SessionListCache cache = cache_with(gate);
  for (int i = 0; i < 8; ++i) {
    records::Session s;
    s.id = "chat-" + std::to_string(i);
    s.folder = folder;
    s.harness = "claude";
    s.title = s.id;
    s.created = 100;
    s.updated = 100 + static_cast<std::uint64_t>(i % 3);
    s.archived = i % 2 == 1;
    save_session(data, folder, s);
  }
  const std::vector<std::string> all = cache.chat_ids(data, folder, [](const ChatFacts&) { return true; });
  ASSERT_EQ(all.size(), 8u);
  std::vector<std::string> archived;
  for (const std::string& id : all)
    if (load_session(data, folder, id)->archived) archived.push_back(id);
  const ChatFilter keep = [](const ChatFacts& f) { return f.archived; };
  EXPECT_EQ(cache.chat_ids(data, folder, keep), archived);
  std::vector<std::string> first;
  for (const records::Session& chat : cache.first_chats(data, folder, 2, keep)) first.push_back(chat.id);
  EXPECT_EQ(first, std::vector<std::string>(archived.begin(), archived.begin() + 2));
}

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

INSTANTIATE_TEST_SUITE_P(Watches, SessionListCacheTest, ::testing::Values(Source::OwnWatcher, Source::FeedFromAbove),
                         source_name);

}  // namespace
}  // namespace lumo::store
