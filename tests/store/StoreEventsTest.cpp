/*
 * Tests how changed files become announced events: paths are classified into changes, the changes
 * are queued, a debounce loop gathers them into batches, and a batch is announced for known
 * projects or, once notices were lost, gives way to a rescan. The first tests call the classifier
 * and the batch step directly. The last fixture joins the steps with real files, a real folder
 * watcher and a consumer thread. Its loop runs on a fake clock, so a test lets the loop take in
 * what is pending and wait again before it moves the time.
 */
#include "store/StoreEvents.h"

#include "store/Rescan.h"

#include "CaptureLogger.h"
#include "Matchers.h"
#include "TempDir.h"
#include "WatchRig.h"
#include "platform/DataFolder.h"
#include "platform/FileAccess.h"
#include "platform/FolderWatcher.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <set>
#include <thread>

namespace lumo::store {
namespace {

using namespace std::chrono_literals;
using lumo::testing::IsOk;
using lumo::testing::TempDir;
using lumo::testing::write_text;
namespace fs = std::filesystem;

// One path and what the classifier must make of it; an empty change means that the path is
// ignored.
struct PathCase {
  const char* path;
  std::optional<StoreChange> change;
};

const fs::path kCasesRoot = "/h/.lumo/projects";

// Paths below kCasesRoot and the change each stands for; neighbours share folders on purpose.
std::vector<PathCase> path_cases() {
  // The near misses pin the rules: names are matched with their case, a file one folder too deep
  // is ignored, and the root must match as whole components, so "projectsX" is outside it.
  return {
      {"/h/.lumo/projects/p/workspaces/w1.json", StoreChange{"p", std::nullopt, "workspaces"}},
      {"/h/.lumo/projects/p/workspaces/w1.json.tmp", std::nullopt},
      {"/h/.lumo/projects/p/workspaces/notes.txt", std::nullopt},
      {"/h/.lumo/projects/p/sessions/s1", StoreChange{"p", "s1", "session"}},
      {"/h/.lumo/projects/p/sessions/s1/session.json", StoreChange{"p", "s1", "session"}},
      {"/h/.lumo/projects/p/sessions/s1/tasks.json", StoreChange{"p", "s1", "tasks"}},
      {"/h/.lumo/projects/p/sessions/s1/transcript.jsonl", StoreChange{"p", "s1", "transcript"}},
      {"/h/.lumo/projects/p/sessions/s1/checkpoints.jsonl", StoreChange{"p", "s1", "checkpoints"}},
      {"/h/.lumo/projects/p/sessions/s1/memory.md", std::nullopt},
      {"/h/.lumo/projects/p/sessions/s1/about.jsonl", std::nullopt},
      {"/h/.lumo/projects/p/sessions/s1/Session.json", std::nullopt},
      {"/h/.lumo/projects/p/sessions/s1/sub/session.json", std::nullopt},
      {"/h/.lumo/projects/p/req/r.json", std::nullopt},
      {"/h/.lumo/projects/p", std::nullopt},
      {"/h/.lumo/projectsX/p/sessions/s1", std::nullopt},
      {"/elsewhere/p/sessions/s1/session.json", std::nullopt},
      // A component that is not text is dropped, which shortens the path.
      {"/h/.lumo/projects/p/sessions/\xff/s1/tasks.json", StoreChange{"p", "s1", "tasks"}},
      {"/h/.lumo/projects/p/sessions//s2/tasks.json", StoreChange{"p", "s2", "tasks"}},
      {"/h/.lumo/projects/p/sessions/s2/", StoreChange{"p", "s2", "session"}},
      {"/h/.lumo/projects/q/sessions/s2/tasks.json", StoreChange{"q", "s2", "tasks"}},
  };
}

TEST(StoreEvents, PathsBecomeChanges) {
  for (const PathCase& c : path_cases()) EXPECT_EQ(store_change_of_path(kCasesRoot, c.path), c.change) << c.path;
}

// A notice's paths, classified together, give what each gives alone, in order.
TEST(StoreEvents, ANoticeOfManyPathsGivesEachPathsChange) {
  // Half of the twenty paths give a change. A chat s2 under project p is followed by an s2 under
  // project q, so anything wrongly carried over from the path before would show here.
  auto [sender, queue] = make_watch_queue<StoreChange>();
  platform::FolderNotice notice{.kind = platform::ChangeKind::Modify};
  std::vector<StoreChange> expected;
  for (const PathCase& c : path_cases()) {
    notice.paths.push_back(c.path);
    // Repeats stay in: both "s1" and "s1/session.json" give the session change of s1, and the
    // classifier must queue both. Merging them is left to later steps.
    if (c.change) expected.push_back(*c.change);
  }
  classify_store_event(notice, kCasesRoot, sender);
  std::vector<StoreChange> got;
  while (auto change = queue->try_recv()) got.push_back(*change);
  EXPECT_EQ(got, expected);
}

TEST(StoreEvents, NoticesBecomeQueuedChanges) {
  auto [sender, queue] = make_watch_queue<StoreChange>();
  const fs::path root = "/r";
  using platform::ChangeKind;
  using platform::FolderNotice;
  // Neither an error notice nor a mere access queues anything, even though the access names a chat
  // folder that would count if it were modified.
  classify_store_event(FolderNotice{.error = "broken"}, root, sender);
  classify_store_event(FolderNotice{.kind = ChangeKind::Access, .paths = {"/r/p/sessions/s"}}, root, sender);
  // One notice can queue several changes; "/r/x" in the middle is skipped without ending the walk
  // over the paths.
  classify_store_event(FolderNotice{.kind = ChangeKind::Modify, .paths = {"/r/p/sessions/s/tasks.json", "/r/x",
                                                                          "/r/p/sessions/t/session.json"}},
                       root, sender);
  // The rescan flag outweighs the paths: only the marker is queued, and no session change for "s",
  // since a full look covers it anyway.
  classify_store_event(FolderNotice{.kind = ChangeKind::Remove, .paths = {"/r/p/sessions/s"}, .rescan = true}, root,
                       sender);
  std::vector<StoreChange> got;
  while (auto change = queue->try_recv()) got.push_back(*change);
  EXPECT_EQ(got, (std::vector<StoreChange>{{"p", "s", "tasks"}, {"p", "t", "session"}, StoreChange::rescan_marker()}));
}

// A temporary home whose settings name one project, with the store's projects folder made.
class StoreBatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    nlohmann::ordered_json recent = nlohmann::ordered_json::array();
    recent.push_back({{"folder", folder}});
    // A recent project whose folder does not exist. It must not keep the batch step from finding
    // the real one.
    recent.push_back({{"folder", (project.path() / "gone").string()}});
    ASSERT_THAT(data.write_config_value("recent_projects", recent), IsOk());
    // The key is the name of the project's data folder, the component that follows the root in a
    // changed path. It is what a StoreChange carries, while the events carry the project's folder.
    project_key = data.project_data_dir(folder)->filename().string();
    // The watch is placed on this path and notices are matched against it, so it is resolved once
    // and used for both.
    root = *platform::canonical_path(home / ".lumo" / "projects");
  }

  TempDir home;
  TempDir project;
  lumo::testing::CaptureLogger log;
  WaitCountingClock clock;
  platform::DataFolder data{home.path(), clock, log};
  std::string folder = platform::canonical_path(project.path())->string();
  std::string project_key;
  fs::path root;
  RecordingSink events;
};

// The body an event must have, as text. The ordered JSON keeps the keys as written here, so bodies
// can be compared as strings, and a change without a chat has "sid" as null rather than leaving it
// out.
std::string payload(std::string_view folder, std::optional<std::string_view> sid, std::string_view what) {
  nlohmann::ordered_json json{{"folder", folder}, {"sid", sid ? nlohmann::ordered_json(*sid) : nullptr}, {"what", what}};
  return json.dump();
}

// Each hook's calls noted: the rescans' reasons, the worktree folders' re-registrations, and for the
// waiting chats the chat records' changes of known projects and the lost notices.
struct NotedHooks final : StoreWatchHooks {
  std::vector<std::string> rescans;
  int rewatches = 0;
  std::vector<std::string> records;
  int lost = 0;
  void spawn_rescan(std::string_view reason) override { rescans.emplace_back(reason); }
  void watch_git_common_dirs() override { ++rewatches; }
  void chat_record_changed(const std::string& changed, std::string_view sid) override {
    records.push_back(changed + " " + std::string(sid));
  }
  void chat_records_lost() override { ++lost; }
};

TEST_F(StoreBatchTest, BatchesAnnounceKnownProjectsAndRescanInstead) {
  NotedHooks hooks;

  // The upper-case key must still find the project, and the event must name the folder as the
  // settings have it.
  std::string upper = project_key;
  std::transform(upper.begin(), upper.end(), upper.begin(), [](char c) { return std::toupper(c); });
  handle_store_batch({{upper, "s1", "transcript"}, {"someone-else-1234abcd", "s2", "session"},
                      {project_key, std::nullopt, "workspaces"}, {project_key, std::nullopt, "workspaces"},
                      {upper, "s3", "session"}},
                     data, events, hooks);
  // Five changes give four events: the unknown project is dropped, the order is kept, and the
  // repeated workspaces change is announced twice, because this step does not merge.
  EXPECT_EQ(events.events(),
            (std::vector<std::pair<std::string, std::string>>{
                {"lumo://store-changed", payload(folder, "s1", "transcript")},
                {"lumo://store-changed", payload(folder, std::nullopt, "workspaces")},
                {"lumo://store-changed", payload(folder, std::nullopt, "workspaces")},
                {"lumo://store-changed", payload(folder, "s3", "session")},
            }));
  // Two workspaces changes in one batch cause a single re-registration.
  EXPECT_EQ(hooks.rewatches, 1);
  EXPECT_TRUE(hooks.rescans.empty());
  // Only s3 counts: the change of s1 is to its transcript, and s2 belongs to an unknown project.
  EXPECT_EQ(hooks.records, std::vector<std::string>{folder + " s3"});
  EXPECT_EQ(hooks.lost, 0);

  handle_store_batch({{project_key, "s1", "transcript"}, StoreChange::rescan_marker(),
                      {project_key, std::nullopt, "workspaces"}, {project_key, "s4", "session"}},
                     data, events, hooks);
  // A marker anywhere in the batch replaces all of it: the changes before and after it cause no
  // event, re-registration or record call, so these totals stay as the first batch left them.
  EXPECT_EQ(events.events().size(), 4u);
  EXPECT_EQ(hooks.rewatches, 1);
  EXPECT_EQ(hooks.rescans, (std::vector<std::string>{"store events were dropped"}));
  EXPECT_EQ(hooks.records.size(), 1u);
  EXPECT_EQ(hooks.lost, 1);
}

// The store watcher end to end: real files, the real folder watcher, the debounce loop on the
// fake clock, which moves only once the loop has taken in every notice so far.
class StoreWatchTest : public StoreBatchTest {
 protected:
  void SetUp() override {
    StoreBatchTest::SetUp();
    // Made before the watcher starts, so each append later is one notice.
    chat = root / project_key / "sessions" / "s1";
    fs::create_directories(chat);
    for (const char* name : {"transcript.jsonl", "session.json", "tasks.json", "checkpoints.jsonl", "memory.md"})
      write_text(chat / name, "");
    // The handler keeps its own copy of the sender, which outlives this function's; dropping the
    // watcher is therefore what closes the queue.
    auto [sender, receiver] = make_watch_queue<StoreChange>();
    queue = receiver;
    auto watcher = platform::FolderWatcher::create(
        [this, sender = sender](const platform::FolderNotice& notice) {
          // Classifying comes before counting: once a test sees the sentinel, the changes of this
          // notice and of those before it are already in the queue.
          classify_store_event(notice, root, sender);
          std::lock_guard guard(seen_mutex);
          for (const auto& path : notice.paths)
            if (path == chat / "memory.md") ++sentinels;
          seen_changed.notify_all();
        },
        log);
    ASSERT_THAT(watcher, IsOk());
    this->watcher = std::move(*watcher);
    ASSERT_THAT(this->watcher->watch(root, platform::Recursive::Yes), IsOk());
    consumer = std::thread([this] { watch_store(*queue, clock, kStoreDebounce, data, events, hooks); });
  }
  void TearDown() override {
    watcher.reset();  // closes the queue, which ends the consumer
    // The thread uses the fixture's members, so it must end before they go. It may never have
    // started, as TearDown also runs after a failed assertion in SetUp.
    if (consumer.joinable()) consumer.join();
  }

  // Waits until every notice of what was written so far has reached the loop and the loop waits
  // again: a write to the chat's memory file (which the store ignores) comes through last.
  // Something must be pending, or the loop waits without a deadline.
  void sync() {
    int before;
    {
      std::lock_guard guard(seen_mutex);
      // Read before the write, or a quick notice could be counted already and the wait below would
      // never end. One write may raise the count by more than one, hence the test for greater.
      before = sentinels;
    }
    append_line(chat / "memory.md", "x");
    {
      std::unique_lock lock(seen_mutex);
      ASSERT_TRUE(seen_changed.wait_for(lock, 20s, [&] { return sentinels > before; }));
    }
    ASSERT_TRUE(clock.wait_for_more_waits());
  }

  static void append_line(const fs::path& path, std::string_view line) {
    // Without O_CREAT a missing file fails the test instead of being made, which would bring
    // notices of its own.
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::string text = std::string(line) + "\n";
    ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fd);
  }

  std::vector<std::string> whats() {
    std::vector<std::string> list;
    for (const auto& [event, body] : events.events())
      if (event == "lumo://store-changed") list.push_back(nlohmann::json::parse(body).value("what", ""));
    return list;
  }

  // Holds a rescan halfway: the call reports that it was entered, then blocks until the test
  // releases it. The release is never taken back, so later calls pass straight through.
  class BlockingWorkspaces final : public WorkspacesSync {
   public:
    void emit_workspaces_synced(std::string_view) override {
      std::unique_lock lock(mutex);
      entered = true;
      changed.notify_all();
      changed.wait(lock, [&] { return released; });
    }
    void release() {
      std::lock_guard lock(mutex);
      released = true;
      changed.notify_all();
    }
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool released = false;
  } workspaces;
  // Built on the workspaces above and used by the hooks below, so the three must stay in this
  // order.
  Rescanner rescanner{data, events, workspaces, log};
  // Lost notices start the real rescan; nothing else is reached.
  struct RescanHooks final : StoreWatchHooks {
    explicit RescanHooks(Rescanner& r) : rescanner(r) {}
    Rescanner& rescanner;
    void spawn_rescan(std::string_view reason) override { rescanner.spawn_rescan(reason); }
    void watch_git_common_dirs() override {}
    void chat_record_changed(const std::string&, std::string_view) override {}
    void chat_records_lost() override {}
  } hooks{rescanner};
  std::shared_ptr<base::Channel<StoreChange>> queue;
  std::unique_ptr<platform::FolderWatcher> watcher;
  std::thread consumer;
  fs::path chat;
  std::mutex seen_mutex;
  std::condition_variable seen_changed;
  int sentinels = 0;
};

TEST_F(StoreWatchTest, ABurstOfTenThousandWritesGivesOneEventPerChangedFile) {
  const char* files[] = {"transcript.jsonl", "session.json", "tasks.json", "checkpoints.jsonl"};
  // The fake clock stands still meanwhile, so all 2,500 appends to each file fall within one
  // debounce window.
  for (int i = 0; i < 10'000; ++i) append_line(chat / files[i % 4], "{\"n\":1}");
  sync();
  clock.advance(59ms);
  // The loop has to wake and wait again first; otherwise the empty list might only mean that it
  // had not run yet.
  ASSERT_TRUE(clock.wait_for_more_waits());
  EXPECT_TRUE(events.events().empty());
  clock.advance(1ms);
  ASSERT_TRUE(events.wait_for_count(4));
  std::vector<std::string> got = whats();
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"checkpoints", "session", "tasks", "transcript"}));
  for (const auto& [event, body] : events.events()) {
    auto what = nlohmann::json::parse(body)["what"].get<std::string>();
    EXPECT_EQ(body, payload(folder, "s1", what));
  }
}

TEST_F(StoreWatchTest, AFileWrittenEveryTwentyMillisecondsForOneSecondGivesFourEvents) {
  // Before the next write, the test waits for the loop to act on the time that passed: for a
  // batch when the pending change has waited its longest, else for the loop to wait again.
  std::optional<int> first;
  std::size_t handed_on = 0;
  for (int at = 0; at < 1000; at += 20) {
    append_line(chat / "transcript.jsonl", "{}");
    if (!first) first = at;
    sync();
    clock.advance(20ms);
    // Writes 20 ms apart never leave a quiet 60 ms, so only the longest wait of 250 ms ends a
    // batch. The first change at 0 is handed on at 260, the next at 260 goes at 520, and the one
    // at 520 goes at 780.
    if (at + 20 - *first >= 250) {
      ASSERT_TRUE(events.wait_for_count(++handed_on));
      first.reset();
    } else {
      ASSERT_TRUE(clock.wait_for_more_waits());
    }
  }
  // The change pending since 780 has waited only 220 ms when the loop ends; this quiet second
  // brings out the fourth event.
  clock.advance(1s);
  ASSERT_TRUE(events.wait_for_count(++handed_on));
  EXPECT_EQ(whats(), (std::vector<std::string>(4, "transcript")));
}

TEST_F(StoreWatchTest, LostNoticesRescanAndAChangeDuringTheRescanIsStillSeen) {
  // What the watcher's handler sends when the system lost notices.
  queue->try_send(StoreChange::rescan_marker());
  ASSERT_TRUE(clock.wait_for_more_waits());
  clock.advance(60ms);
  {
    // From here the rescan is surely under way and held, so the change below falls in the middle
    // of it.
    std::unique_lock lock(workspaces.mutex);
    ASSERT_TRUE(workspaces.changed.wait_for(lock, 20s, [&] { return workspaces.entered; }));
  }
  EXPECT_TRUE(events.events().empty());  // nothing is announced for the lost batch
  EXPECT_EQ(log.lines().back(), "[lumo] rescan: store events were dropped");

  // The rescan is still refreshing the workspaces when a chat changes.
  append_line(chat / "tasks.json", "{}");
  // The loop takes in the change and announces it while the rescan is still blocked, which shows
  // that the rescan does not run on the loop's thread.
  sync();
  clock.advance(60ms);
  ASSERT_TRUE(events.wait_for_count(1));
  EXPECT_EQ(events.events()[0], (std::pair<std::string, std::string>{"lumo://store-changed", payload(folder, "s1", "tasks")}));

  workspaces.release();
  // The rescan's own event comes only after the workspaces step returns, so it follows the chat's
  // change.
  ASSERT_TRUE(events.wait_for([](const auto& all) { return all.back().first == "lumo://rescan"; }));
  EXPECT_EQ(events.events().back().second, "{}");
}

}  // namespace
}  // namespace lumo::store
