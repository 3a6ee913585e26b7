// The chat list's cache over a real chats folder and a real folder watch, for its tests: either a
// watcher of the watch's own or one above the chats folders that feeds it, as the store watcher
// does, with a gate between the watcher and the cache that holds notices back or loses them, and
// the list as it is made without any cache to hold each answer against.
#pragma once

#include "CaptureLogger.h"
#include "TempDir.h"
#include "base/Clock.h"
#include "platform/DataFolder.h"
#include "platform/FileAccess.h"
#include "platform/FolderWatcher.h"
#include "records/Session.h"
#include "store/ChatFolderWatch.h"
#include "store/ChatFolders.h"
#include "store/ChatStore.h"
#include "store/SessionListCache.h"
#include "store/TranscriptPages.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Not in an anonymous namespace: the suites' tests are in several files, and GoogleTest takes
// the tests of one suite only with one fixture class.
namespace lumo::store::session_list_cache_test {

namespace fs = std::filesystem;

// Where the chat list's watch learns of changes.
enum class Source {
  OwnWatcher,
  // A watcher of the projects folder, made before the list, feeding the watch once the list has
  // answered a first time.
  FeedFromAbove,
};

inline std::string source_name(const ::testing::TestParamInfo<Source>& info) {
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
    auto watch = std::make_unique<ChatFolderWatch>(ChatFolderWatch::AwaitFeed{}, 64,
                                                   ChatFolderWatch::WatcherMaker{}, std::chrono::seconds(60));
    ChatFolderWatch* raw = watch.get();
    {
      std::lock_guard lock(m_mutex);
      m_to_cache = [raw](const platform::FolderNotice& notice) { raw->note(notice); };
    }
    auto made =
        platform::FolderWatcher::create([this](const platform::FolderNotice& notice) { pass(notice); }, log);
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
      return platform::FolderWatcher::create([this](const platform::FolderNotice& notice) { pass(notice); },
                                             log);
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
    for (const platform::FolderNotice& notice : held)
      to_cache(notice);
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
  SessionListCache cache_with(NoticeGate& gate,
                              std::chrono::nanoseconds settle = std::chrono::nanoseconds(0)) {
    if (GetParam() == Source::OwnWatcher)
      return SessionListCache(settle,
                              std::make_unique<ChatFolderWatch>(64, gate.maker(), std::chrono::seconds(60)));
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
    for (const nlohmann::json& row : nlohmann::json::parse(reply))
      found.push_back(row.value("title", ""));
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
    const std::string command =
        "python3 -c \"import os,sys; p=sys.argv[1]; s=os.stat(p); t=open(p).read(); "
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

}  // namespace lumo::store::session_list_cache_test
