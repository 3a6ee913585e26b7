// The chats waiting for the user: the notification's texts, the episodes and their events, the
// scan of a project's blocked chats, and the notification 10 minutes on, shown by a real
// notification server on a private session bus (Debian's notification-daemon under Xvfb), closed
// again when the chat stops waiting and opening the chat when it is clicked.
#include "surfaces/Attention.h"

#include "base/Runtime.h"
#include "platform/DataFolder.h"
#include "platform/DesktopNotifications.h"
#include "records/Session.h"
#include "records/Workspace.h"
#include "store/ChatFolders.h"
#include "store/ChatListing.h"
#include "store/ChatStore.h"
#include "store/EventSink.h"
#include "store/SessionListCache.h"
#include "store/Transcript.h"
#include "store/WorkspaceStore.h"
#include "workspace/GitRunner.h"

#include "CaptureLogger.h"
#include "Eventually.h"
#include "FakeClock.h"
#include "NotificationSession.h"
#include "StillClock.h"
#include "TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>

namespace lumo::surfaces {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;
using turn::AttentionNeed;

TEST(AttentionTextTest, TitleAndBody) {
  EXPECT_EQ(attention_notice_text("/src/shop", std::nullopt), "shop");
  EXPECT_EQ(attention_notice_text("/src/shop/", std::string("login-fix")), "shop \u00b7 login-fix");
  EXPECT_EQ(attention_notice_text("/src/shop", std::string()), "shop");
  EXPECT_EQ(attention_notice_text("/", std::string("w")), " \u00b7 w");

  struct Case {
    const char* harness;
    AttentionNeed need;
    const char* title;
    const char* body;
  };
  const Case cases[] = {
      {"claude", AttentionNeed::Answer, "Fix login", "Claude Code is waiting for your answer (10 min) \u2014 Fix login"},
      {"codex", AttentionNeed::Permission, "  Deploy \n", "Codex is waiting for your permission (10 min) \u2014 Deploy"},
      {"gemini", AttentionNeed::User, "x", "Antigravity needs you (10 min) \u2014 x"},
      {"opencode", AttentionNeed::User, "", "OpenCode needs you (10 min)"},
      {"cursor", AttentionNeed::Answer, " \t\u00a0 ", "Cursor is waiting for your answer (10 min)"},
      {"pi", AttentionNeed::Answer, "t", "pi is waiting for your answer (10 min) \u2014 t"},
      {"Claude", AttentionNeed::Answer, "t", "The agent is waiting for your answer (10 min) \u2014 t"},
      {"", AttentionNeed::User, "", "The agent needs you (10 min)"},
  };
  for (const Case& c : cases) EXPECT_EQ(attention_notice_body(c.harness, c.need, c.title), c.body) << c.harness;
}

class RecordedBroadcasts final : public store::EventSink {
 public:
  void broadcast(std::string_view event, std::string payload) override {
    std::lock_guard lock(m_mutex);
    m_events.push_back(Json{{"event", event}, {"payload", Json::parse(payload)}});
  }
  std::vector<Json> take() {
    std::lock_guard lock(m_mutex);
    return std::exchange(m_events, {});
  }

 private:
  std::mutex m_mutex;
  std::vector<Json> m_events;
};

Json attention(std::string_view fold, std::string_view sid, bool need) {
  return Json{{"event", "lumo://attention"}, {"payload", Json{{"fold", fold}, {"sid", sid}, {"need", need}}}};
}

class AttentionFixture : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::create_directories(shop); }
  void TearDown() override { runtime.shutdown(); }

  // Waits until every check due by now has run.
  void settle() {
    std::promise<void> done;
    runtime.post_after(0ns, [&] { runtime.spawn_blocking([&] { done.set_value(); }, [](base::BlockingEnd) {}); });
    done.get_future().wait();
  }

  // A chat record of `folder`, with its transcript's last entry of `last_kind` when given.
  records::Session chat(const std::string& folder, const std::string& sid, std::optional<std::string> last_kind = {},
                        std::function<void(records::Session&)> edit = {}) {
    records::Session session;
    session.id = sid;
    session.folder = folder;
    session.harness = "claude";
    session.title = "Fix the login";
    if (edit) edit(session);
    store::save_session(data, folder, session);
    if (last_kind) store::append_transcript_entry(data, folder, sid, Json{{"kind", *last_kind}});
    return session;
  }

  AttentionParts parts(platform::DesktopNotifier* notifier = nullptr, store::ChatListing* listing = nullptr) {
    return AttentionParts{.data = data,
                          .git = git,
                          .chats = listing ? *listing : chats,
                          .runtime = runtime,
                          .clock = clock,
                          .log = log,
                          .events = events,
                          .windows = windows,
                          .notifier = notifier};
  }

  // The windows the notifications look at, set by each test.
  struct Windows final : AttentionWindows {
    std::optional<std::string> active_chat_id() override {
      std::lock_guard lock(mutex);
      return active;
    }
    bool hub_window_visible() override {
      std::lock_guard lock(mutex);
      return hub_visible;
    }
    void open_chat(const std::string& fold, const std::string& sid) override {
      std::lock_guard lock(mutex);
      opened.push_back(fold + " " + sid);
    }
    std::mutex mutex;
    std::optional<std::string> active;
    bool hub_visible = false;
    std::vector<std::string> opened;
  };

  testing::TempDir home;
  testing::FakeClock clock;
  testing::CaptureLogger log;
  platform::DataFolder data{home.path(), clock, log};
  testing::StillClock git_clock{clock};
  workspace::GitRunner git{git_clock, log};
  // One worker and one blocking thread: the 10-minute checks run one by one in their order, so
  // settle() knows when those due by now have run.
  base::Runtime runtime{{.workers = 1, .blocking_quick = 1, .blocking_max = 1}, log, clock};
  RecordedBroadcasts events;
  // The chat list the application scans projects through; without a folder watch it looks at
  // every record's stamp at each call.
  store::SessionListCache chats{std::chrono::milliseconds(100), nullptr};
  Windows windows;
  const std::string shop = (home.path() / "src" / "shop").string();
};

TEST_F(AttentionFixture, EpisodesAreToldOnceEach) {
  AttentionMap map(parts());
  // A question card, then a permission card before the answer: one episode, one event.
  map.notify_attention(shop, "c1", AttentionNeed::Answer);
  map.notify_attention(shop, "c1", AttentionNeed::Permission);
  map.notify_attention(shop, "c2", AttentionNeed::User);
  EXPECT_EQ(events.take(), (std::vector<Json>{attention(shop, "c1", true), attention(shop, "c2", true)}));
  EXPECT_EQ(map.refresh_attention({shop}), (std::vector<std::string>{"c1", "c2"}));

  map.clear_attention("c1");
  map.clear_attention("c1");
  map.clear_attention("never-raised");
  EXPECT_EQ(events.take(), (std::vector<Json>{attention(shop, "c1", false)}));
  EXPECT_EQ(map.refresh_attention({shop}), (std::vector<std::string>{"c2"}));
  // Folders compare as exact texts.
  EXPECT_TRUE(map.refresh_attention({shop + "/"}).empty());
  EXPECT_TRUE(map.refresh_attention({}).empty());
}

TEST_F(AttentionFixture, BlockedChatsAreFoundByTheirTranscripts) {
  chat(shop, "blocked", "login_needed");
  chat(shop, "answered", "agent");
  chat(shop, "imported", "login_needed", [](records::Session& s) { s.imported = true; });
  chat(shop, "archived", "update_needed", [](records::Session& s) { s.archived = true; });
  chat(shop, "running", "login_needed", [](records::Session& s) { s.status = "running"; });
  AttentionMap map(parts());
  EXPECT_EQ(map.refresh_attention({shop}), (std::vector<std::string>{"blocked"}));
  EXPECT_EQ(events.take(), (std::vector<Json>{attention(shop, "blocked", true)}));

  // A project is scanned once a run: a chat blocked later is found by its turn's end only.
  chat(shop, "later", "login_needed");
  EXPECT_EQ(map.refresh_attention({shop}), (std::vector<std::string>{"blocked"}));
  map.update_chat_attention(shop, "later");
  map.update_chat_attention(shop, "answered");
  EXPECT_EQ(map.refresh_attention({shop}), (std::vector<std::string>{"blocked", "later"}));
  // The user answered in the chat: its end clears it.
  store::append_transcript_entry(data, shop, "blocked", Json{{"kind", "user"}, {"text", "done"}});
  map.update_chat_attention(shop, "blocked");
  EXPECT_EQ(events.take(), (std::vector<Json>{attention(shop, "later", true), attention(shop, "blocked", false)}));
}

// The index follows the chats' records as the store tells of their changes: a waiting chat whose
// record went, was archived or became imported waits no more; one whose record only changed, or
// can't be read for a moment, or a notice of another project's chat of the same id, keeps it.
TEST_F(AttentionFixture, ChangedRecordsKeepTheIndex) {
  const std::string other = (home.path() / "src" / "other").string();
  std::filesystem::create_directories(other);
  for (const char* sid : {"gone", "archived", "imported", "renamed", "torn", "elsewhere"}) chat(shop, sid);
  chat(other, "elsewhere");
  AttentionMap map(parts());
  for (const char* sid : {"gone", "archived", "imported", "renamed", "torn", "elsewhere"})
    map.notify_attention(shop, sid, AttentionNeed::Answer);
  (void)events.take();

  std::filesystem::remove_all(*store::chat_folder_path(data, shop, "gone"));
  const auto edit = [&](const char* sid, std::function<void(records::Session&)> change) {
    auto record = *store::load_session(data, shop, sid);
    change(record);
    store::save_session(data, shop, record);
  };
  edit("archived", [](records::Session& s) { s.archived = true; });
  edit("imported", [](records::Session& s) { s.imported = true; });
  edit("renamed", [](records::Session& s) { s.title = "Another title"; });
  std::ofstream(*store::chat_folder_path(data, shop, "torn") / "session.json") << "{\"id\":";
  for (const char* sid : {"gone", "archived", "imported", "renamed", "torn"}) map.chat_record_changed(shop, sid);
  std::filesystem::remove_all(*store::chat_folder_path(data, other, "elsewhere"));
  map.chat_record_changed(other, "elsewhere");
  map.chat_record_changed(shop, "never-raised");

  EXPECT_EQ(events.take(), (std::vector<Json>{attention(shop, "gone", false), attention(shop, "archived", false),
                                              attention(shop, "imported", false)}));
  EXPECT_EQ(map.refresh_attention({shop}), (std::vector<std::string>{"elsewhere", "renamed", "torn"}));

  // Lost notices: every waiting chat is looked at.
  std::filesystem::remove_all(*store::chat_folder_path(data, shop, "renamed"));
  map.recheck_chat_records();
  EXPECT_EQ(events.take(), (std::vector<Json>{attention(shop, "renamed", false)}));
}

// A forgotten project's chats wait no more, other projects' stay, and the project is read afresh
// when it is asked for again (a chat blocked meanwhile is found then).
TEST_F(AttentionFixture, AForgottenProjectLeavesTheIndex) {
  const std::string other = (home.path() / "src" / "other").string();
  std::filesystem::create_directories(other);
  chat(shop, "blocked", "login_needed");
  chat(other, "there", "login_needed");
  AttentionMap map(parts());
  ASSERT_EQ(map.refresh_attention({shop, other}), (std::vector<std::string>{"blocked", "there"}));
  map.notify_attention(shop, "asking", AttentionNeed::Answer);
  (void)events.take();

  map.forget_project(shop);
  const std::vector<Json> told = events.take();
  EXPECT_THAT(told, ::testing::UnorderedElementsAre(attention(shop, "asking", false), attention(shop, "blocked", false)));
  EXPECT_EQ(map.refresh_attention({other}), (std::vector<std::string>{"there"}));

  chat(shop, "later", "update_needed");
  EXPECT_EQ(map.refresh_attention({shop}), (std::vector<std::string>{"blocked", "later"}));
}

// Holds each first look at a project until released, as the long scan of a large project does.
class HeldListing final : public store::ChatListing {
 public:
  explicit HeldListing(store::ChatListing& real) : m_real(real) {}
  std::vector<records::Session> chats(const platform::DataFolder& data, std::string_view folder) override {
    return m_real.chats(data, folder);
  }
  std::vector<std::string> chat_ids(const platform::DataFolder& data, std::string_view folder,
                                    const store::ChatFilter& keep) override {
    entered.set_value();
    released.wait();
    return m_real.chat_ids(data, folder, keep);
  }
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();

 private:
  store::ChatListing& m_real;
};

// A caller that comes while another scans the project waits for that scan: its list is whole.
TEST_F(AttentionFixture, AProjectBeingScannedIsWaitedFor) {
  chat(shop, "blocked", "login_needed");
  HeldListing held(chats);
  AttentionMap map(parts(nullptr, &held));
  auto first = std::async(std::launch::async, [&] { return map.refresh_attention({shop}); });
  held.entered.get_future().wait();
  auto second = std::async(std::launch::async, [&] { return map.refresh_attention({shop}); });
  // Not before the scan is done; nothing is lost by a machine too slow to answer in this time.
  EXPECT_EQ(second.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  held.release.set_value();
  EXPECT_EQ(first.get(), std::vector<std::string>{"blocked"});
  EXPECT_EQ(second.get(), std::vector<std::string>{"blocked"});
}

TEST_F(AttentionFixture, WithoutANotifierTheNoticeIsOnlyLogged) {
  ASSERT_TRUE(data.write_config_value("notify_waiting", true));
  chat(shop, "c1");
  AttentionMap map(parts());
  map.notify_attention(shop, "c1", AttentionNeed::Answer);
  clock.advance(AttentionMap::kNoticeAfter);
  settle();
  EXPECT_THAT(log.lines(), ::testing::Contains("[lumo] notify: this system shows no desktop notifications"));
}

// A chat cleared and raised again within one millisecond has two checks due at its mark: one
// notice all the same.
TEST_F(AttentionFixture, ARaiseAgainWithinTheSameMillisecondNotifiesOnce) {
  ASSERT_TRUE(data.write_config_value("notify_waiting", true));
  chat(shop, "c1");
  AttentionMap map(parts());
  map.notify_attention(shop, "c1", AttentionNeed::Answer);
  map.clear_attention("c1");
  map.notify_attention(shop, "c1", AttentionNeed::Answer);
  clock.advance(AttentionMap::kNoticeAfter);
  settle();
  const std::vector<std::string> lines = log.lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "[lumo] notify: this system shows no desktop notifications"), 1);
}

// The notification server of this test program, started once (it owns the session bus of the
// process).
testing::NotificationSession* notification_session(std::string& why) {
  static std::string failure;
  static std::unique_ptr<testing::NotificationSession> session = testing::NotificationSession::start(failure);
  why = failure;
  return session.get();
}

class AttentionNoticeTest : public AttentionFixture {
 protected:
  void SetUp() override {
    AttentionFixture::SetUp();
    std::string why;
    session = notification_session(why);
    if (!session) GTEST_SKIP() << "no notification server: " << why;
    ASSERT_TRUE(session->restart_server());
    auto made = platform::start_desktop_notifier("Lumo");
    ASSERT_TRUE(made.has_value());
    notifier = std::move(*made);
    map.emplace(parts(notifier.get()));
    seen = session->notices().size();
    closes = session->close_calls();
  }
  void TearDown() override {
    AttentionFixture::TearDown();
    map.reset();
    notifier.reset();
  }

  // The notifications shown since the test began.
  std::vector<testing::NotificationSession::Notice> shown() const {
    auto all = session->notices();
    return {all.begin() + static_cast<std::ptrdiff_t>(std::min(seen, all.size())), all.end()};
  }
  ::testing::AssertionResult wait_shown(std::size_t count) {
    if (testing::eventually([&] { return shown().size() >= count; })) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << shown().size() << " shown; the log: "
                                         << ::testing::PrintToString(log.lines());
  }
  static testing::NotificationSession::Notice notice(std::string title, std::string body) {
    return {"Lumo", std::move(title), std::move(body), {"default", "Open"}};
  }

  testing::NotificationSession* session = nullptr;
  std::unique_ptr<platform::DesktopNotifier> notifier;
  std::optional<AttentionMap> map;
  std::size_t seen = 0;
  std::size_t closes = 0;
};

TEST_F(AttentionNoticeTest, WaitingChatIsNotifiedOnceAndWithdrawnWhenAnswered) {
  ASSERT_TRUE(data.write_config_value("notify_waiting", true));
  chat(shop, "c1");
  records::Workspace worktree;
  worktree.id = "w1";
  worktree.folder = shop;
  worktree.name = "login-fix";
  worktree.state = "active";
  store::save_workspace(data, worktree);
  chat(shop, "c2", std::nullopt, [](records::Session& s) {
    s.workspace_id = "w1";
    s.harness = "codex";
    s.title = "  ";
  });

  map->notify_attention(shop, "c1", AttentionNeed::Answer);
  clock.advance(5min);
  // The permission card came later: the 10 minutes count from the first card.
  map->notify_attention(shop, "c1", AttentionNeed::Permission);
  map->notify_attention(shop, "c2", AttentionNeed::User);
  clock.advance(5min);
  ASSERT_TRUE(wait_shown(1));
  EXPECT_EQ(shown().front(), notice("shop", "Claude Code is waiting for your permission (10 min) \u2014 Fix the login"));
  clock.advance(5min);
  ASSERT_TRUE(wait_shown(2));
  EXPECT_EQ(shown(), (std::vector{notice("shop", "Claude Code is waiting for your permission (10 min) \u2014 Fix the login"),
                                  notice("shop \u00b7 login-fix", "Codex needs you (10 min)")}));

  // Answered: the notification goes; the episode raises no second one.
  map->clear_attention("c1");
  EXPECT_TRUE(testing::eventually([&] { return session->close_calls() == closes + 1; }));
  clock.advance(AttentionMap::kNoticeAfter);
  settle();
  map->clear_attention("c2");
  EXPECT_TRUE(testing::eventually([&] { return session->close_calls() == closes + 2; }));
  EXPECT_EQ(shown().size(), 2u);
}

TEST_F(AttentionNoticeTest, NothingIsShownWhenOffOrInFrontOfTheUser) {
  for (const char* sid : {"off", "front", "again", "behind"}) chat(shop, sid);
  // Off (any value but true): nothing at the 10-minute mark, where the setting is read.
  map->notify_attention(shop, "off", AttentionNeed::Answer);
  ASSERT_TRUE(data.write_config_value("notify_waiting", "yes"));
  clock.advance(AttentionMap::kNoticeAfter);
  settle();
  EXPECT_TRUE(shown().empty());
  ASSERT_TRUE(data.write_config_value("notify_waiting", true));

  // The active chat with the hub shown: none, and none later once the hub is hidden.
  {
    std::lock_guard lock(windows.mutex);
    windows.active = "front";
    windows.hub_visible = true;
  }
  map->notify_attention(shop, "front", AttentionNeed::Answer);
  clock.advance(AttentionMap::kNoticeAfter);
  settle();
  {
    std::lock_guard lock(windows.mutex);
    windows.hub_visible = false;
  }
  clock.advance(AttentionMap::kNoticeAfter);
  settle();
  EXPECT_TRUE(shown().empty());

  // Cleared and raised again within the 10 minutes: the first episode's mark passes silently,
  // the notification comes 10 minutes after the second raise.
  map->notify_attention(shop, "again", AttentionNeed::Answer);
  clock.advance(4min);
  map->clear_attention("again");
  map->notify_attention(shop, "again", AttentionNeed::Permission);
  clock.advance(6min);
  settle();
  EXPECT_TRUE(shown().empty());
  clock.advance(4min);
  ASSERT_TRUE(wait_shown(1));
  // Another chat is active: the hub in front does not hide this one.
  {
    std::lock_guard lock(windows.mutex);
    windows.hub_visible = true;
  }
  map->notify_attention(shop, "behind", AttentionNeed::User);
  clock.advance(AttentionMap::kNoticeAfter);
  ASSERT_TRUE(wait_shown(2));
  EXPECT_EQ(shown(), (std::vector{notice("shop", "Claude Code is waiting for your permission (10 min) \u2014 Fix the login"),
                                  notice("shop", "Claude Code needs you (10 min) \u2014 Fix the login")}));
}

TEST_F(AttentionNoticeTest, ClickOpensTheChat) {
  ASSERT_TRUE(data.write_config_value("notify_waiting", true));
  chat(shop, "c1");
  map->notify_attention(shop, "c1", AttentionNeed::Answer);
  clock.advance(AttentionMap::kNoticeAfter);
  ASSERT_TRUE(wait_shown(1));
  EXPECT_TRUE(testing::eventually([&] { return session->click_notifications() > 0; }));
  EXPECT_TRUE(testing::eventually([&] {
    std::lock_guard lock(windows.mutex);
    return windows.opened == std::vector<std::string>{shop + " c1"};
  }));
}

}  // namespace
}  // namespace lumo::surfaces
