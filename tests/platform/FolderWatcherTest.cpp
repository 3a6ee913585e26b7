#include "platform/FolderWatcher.h"

#include "CaptureLogger.h"
#include "Matchers.h"
#include "TempDir.h"
#include "platform/detail/InotifyMasks.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace lumo::platform {
namespace {

using lumo::testing::FailsContaining;
using lumo::testing::IsOk;
using lumo::testing::TempDir;
using lumo::testing::write_text;
namespace fs = std::filesystem;

// Collects the notices of a watcher; waits (for real, bounded) for what a test expects.
class Notices {
 public:
  void add(const FolderNotice& notice) {
    std::lock_guard guard(m_mutex);
    m_notices.push_back(notice);
    m_changed.notify_all();
  }
  bool wait_for(const std::function<bool(const std::vector<FolderNotice>&)>& done) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::seconds(20), [&] { return done(m_notices); });
  }
  bool wait_for_path(const fs::path& path, ChangeKind kind) {
    return wait_for([&](const auto& notices) { return has(notices, path, kind); });
  }
  bool wait_for_rescan() {
    return wait_for([](const auto& notices) {
      return std::any_of(notices.begin(), notices.end(), [](const FolderNotice& n) { return n.rescan; });
    });
  }
  std::vector<FolderNotice> all() const {
    std::lock_guard guard(m_mutex);
    return m_notices;
  }
  static bool has(const std::vector<FolderNotice>& notices, const fs::path& path, ChangeKind kind) {
    return std::any_of(notices.begin(), notices.end(), [&](const FolderNotice& n) {
      return n.kind == kind && std::find(n.paths.begin(), n.paths.end(), path) != n.paths.end();
    });
  }
  static bool mentions(const std::vector<FolderNotice>& notices, const fs::path& path) {
    return std::any_of(notices.begin(), notices.end(), [&](const FolderNotice& n) {
      return std::find(n.paths.begin(), n.paths.end(), path) != n.paths.end();
    });
  }

 private:
  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<FolderNotice> m_notices;
};

std::unique_ptr<FolderWatcher> make_watcher(Notices& notices, base::Logger& log, FolderWatcherOptions options = {}) {
  auto watcher = FolderWatcher::create([&notices](const FolderNotice& n) { notices.add(n); }, log, options);
  EXPECT_THAT(watcher, IsOk());
  return watcher ? std::move(*watcher) : nullptr;
}

void append(const fs::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::app | std::ios::binary);
  out << text;
}

TEST(FolderWatcher, MasksBecomeKindsAndOverflowBecomesARescan) {
  struct Case {
    std::uint32_t mask;
    ChangeKind kind;
    bool rescan;
    bool report;
  } cases[] = {
      {IN_Q_OVERFLOW, ChangeKind::Other, true, true},
      {IN_CREATE, ChangeKind::Create, false, true},
      {IN_CREATE | IN_ISDIR, ChangeKind::Create, false, true},
      {IN_MOVED_TO, ChangeKind::Create, false, true},
      {IN_DELETE, ChangeKind::Remove, false, true},
      {IN_MOVED_FROM, ChangeKind::Remove, false, true},
      {IN_DELETE_SELF, ChangeKind::Remove, false, true},
      {IN_MODIFY, ChangeKind::Modify, false, true},
      {IN_ATTRIB, ChangeKind::Modify, false, true},
      {IN_ACCESS, ChangeKind::Access, false, true},
      {IN_MOVE_SELF, ChangeKind::Other, false, true},
      {IN_IGNORED, ChangeKind::Other, false, false},
  };
  for (const Case& c : cases) {
    detail::MaskMeaning meaning = detail::mask_meaning(c.mask);
    EXPECT_EQ(meaning.kind, c.kind) << c.mask;
    EXPECT_EQ(meaning.rescan, c.rescan) << c.mask;
    EXPECT_EQ(meaning.report, c.report) << c.mask;
  }
}

TEST(FolderWatcher, PlainWatchSeesOnlyTheFoldersOwnEntries) {
  TempDir dir;
  fs::create_directories(dir / "sub");
  lumo::testing::CaptureLogger log;
  Notices notices;
  auto watcher = make_watcher(notices, log);
  ASSERT_THAT(watcher->watch(dir.path(), Recursive::No), IsOk());

  write_text(dir / "sub" / "deep.txt", "x");
  write_text(dir / "top.txt", "x");
  append(dir / "top.txt", "more");
  fs::remove(dir / "top.txt");
  ASSERT_TRUE(notices.wait_for_path(dir / "top.txt", ChangeKind::Remove));
  auto all = notices.all();
  EXPECT_TRUE(Notices::has(all, dir / "top.txt", ChangeKind::Create));
  EXPECT_TRUE(Notices::has(all, dir / "top.txt", ChangeKind::Modify));
  EXPECT_FALSE(Notices::mentions(all, dir / "sub" / "deep.txt"));
}

TEST(FolderWatcher, RecursiveWatchFollowsNewFoldersAndWhatWasPutInThemAtOnce) {
  TempDir dir;
  fs::create_directories(dir / "old" / "below");
  lumo::testing::CaptureLogger log;
  Notices notices;
  auto watcher = make_watcher(notices, log);
  ASSERT_THAT(watcher->watch(dir.path(), Recursive::Yes), IsOk());

  // A folder made and filled in one go: its file may land before the new folder is watched.
  fs::create_directories(dir / "new" / "a" / "b");
  write_text(dir / "new" / "a" / "b" / "early.txt", "x");
  write_text(dir / "old" / "below" / "f.txt", "x");
  ASSERT_TRUE(notices.wait_for_path(dir / "old" / "below" / "f.txt", ChangeKind::Create));
  ASSERT_TRUE(notices.wait_for([&](const auto& n) { return Notices::mentions(n, dir / "new" / "a" / "b" / "early.txt"); }));

  // Later changes in the new folder are seen as such.
  append(dir / "new" / "a" / "b" / "early.txt", "later");
  EXPECT_TRUE(notices.wait_for_path(dir / "new" / "a" / "b" / "early.txt", ChangeKind::Modify));

  // A folder renamed inside the tree is watched under its new name.
  fs::rename(dir / "old", dir / "renamed");
  write_text(dir / "renamed" / "below" / "g.txt", "x");
  EXPECT_TRUE(notices.wait_for_path(dir / "renamed" / "below" / "g.txt", ChangeKind::Create));
}

TEST(FolderWatcher, UnwatchKeepsWhatAnotherRegistrationCovers) {
  TempDir dir;
  fs::create_directories(dir / "a" / "b");
  lumo::testing::CaptureLogger log;
  Notices notices;
  auto watcher = make_watcher(notices, log);
  ASSERT_THAT(watcher->watch(dir.path(), Recursive::Yes), IsOk());
  ASSERT_THAT(watcher->watch(dir / "a", Recursive::No), IsOk());
  ASSERT_THAT(watcher->unwatch(dir.path()), IsOk());
  EXPECT_THAT(watcher->unwatch(dir.path()), FailsContaining("is not watched"));

  write_text(dir / "top.txt", "x");
  write_text(dir / "a" / "b" / "deep.txt", "x");
  write_text(dir / "a" / "kept.txt", "x");
  ASSERT_TRUE(notices.wait_for_path(dir / "a" / "kept.txt", ChangeKind::Create));
  auto all = notices.all();
  EXPECT_FALSE(Notices::mentions(all, dir / "top.txt"));
  EXPECT_FALSE(Notices::mentions(all, dir / "a" / "b" / "deep.txt"));
}

TEST(FolderWatcher, AMissingFolderCantBeWatched) {
  TempDir dir;
  lumo::testing::CaptureLogger log;
  Notices notices;
  auto watcher = make_watcher(notices, log);
  EXPECT_THAT(watcher->watch(dir / "missing", Recursive::Yes), FailsContaining("inotify_add_watch"));
  write_text(dir / "file", "x");
  EXPECT_THAT(watcher->watch(dir / "file", Recursive::No), FailsContaining("inotify_add_watch"));
}

// Holds the watcher's event thread in its handler while a test changes the tree, so that the
// changes made meanwhile are read only once all of them are made.
class HeldHandler {
 public:
  void handle(const FolderNotice& notice) {
    {
      std::unique_lock lock(m_mutex);
      if (m_holding) {
        m_held = true;
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return !m_holding; });
      }
    }
    notices.add(notice);
  }
  // Holds the thread at the notice of a file made in `folder`; false if it never came.
  bool hold_at(const fs::path& folder) {
    {
      std::lock_guard lock(m_mutex);
      m_holding = true;
      m_held = false;
    }
    write_text(folder / "hold", "x");
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::seconds(20), [&] { return m_held; });
  }
  void release() {
    {
      std::lock_guard lock(m_mutex);
      m_holding = false;
    }
    m_changed.notify_all();
  }

  Notices notices;

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_holding = false;
  bool m_held = false;
};

bool caught_up(const FolderWatcher& watcher) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!watcher.caught_up()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// A moved folder's own notice of its move is read after what was done before the read: by then
// the folder may be watched at its new place, or another folder under its old name. Neither
// watch may go: the files below them are still reported. The folder `s` holds the folder `t`.
TEST(FolderWatcher, AMoveReadLateLeavesTheWatchesThatNameTheirFolders) {
  struct Case {
    const char* name;
    bool watch_s;  // the watch is on `s`; else on the folder above it
    std::function<void(const fs::path& top)> before_hold;
    std::function<void(const fs::path& top, FolderWatcher& watcher)> while_held;
  } cases[] = {
      // `s` set aside and a new `s` made, into which `t` comes back after the walk of the folder
      // set aside found `t` there.
      {"the folder moved back below a new folder", false, [](const fs::path& top) { fs::rename(top / "s", top / "s.old"); },
       [](const fs::path& top, FolderWatcher&) {
         fs::create_directory(top / "s");
         fs::rename(top / "s.old" / "t", top / "s" / "t");
       }},
      // The watched folder set aside, a new one made with `t` moved into it, and watched again.
      {"a watched folder replaced and watched again", true, [](const fs::path&) {},
       [](const fs::path& top, FolderWatcher& watcher) {
         fs::rename(top / "s", top / "s.old");
         fs::create_directory(top / "s");
         fs::rename(top / "s.old" / "t", top / "s" / "t");
         EXPECT_THAT(watcher.watch(top / "s", Recursive::Yes), IsOk());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path top = dir.path();
    fs::create_directories(top / "s" / "t");
    lumo::testing::CaptureLogger log;
    HeldHandler handler;
    auto created = FolderWatcher::create([&handler](const FolderNotice& n) { handler.handle(n); }, log);
    ASSERT_THAT(created, IsOk());
    FolderWatcher& watcher = **created;
    ASSERT_THAT(watcher.watch(c.watch_s ? top / "s" : top, Recursive::Yes), IsOk());

    c.before_hold(top);
    ASSERT_TRUE(caught_up(watcher));
    ASSERT_TRUE(handler.hold_at(c.watch_s ? top / "s" : top));
    c.while_held(top, watcher);
    handler.release();
    ASSERT_TRUE(caught_up(watcher));

    write_text(top / "s" / "t" / "f", "x");
    write_text(top / "s" / "g", "x");
    EXPECT_TRUE(handler.notices.wait_for_path(top / "s" / "t" / "f", ChangeKind::Create));
    EXPECT_TRUE(handler.notices.wait_for_path(top / "s" / "g", ChangeKind::Create));
  }
}

std::size_t max_queued_events() {
  std::ifstream in("/proc/sys/fs/inotify/max_queued_events");
  std::size_t value = 16384;
  in >> value;
  return value;
}

// The kernel's queue overflows for real while the handler is held up: the watcher must say so
// with a rescan notice, not drop the changes silently.
// How many watches each inotify instance that `fdinfo` tells of holds (a /proc fdinfo folder, or one
// file of it).
std::vector<std::size_t> instance_watches(const fs::path& fdinfo) {
  std::vector<fs::path> files;
  std::error_code ec;
  if (fs::is_directory(fdinfo, ec)) {
    for (const auto& entry : fs::directory_iterator(fdinfo, ec))
      files.push_back(entry.path());
  } else {
    files.push_back(fdinfo);
  }
  std::vector<std::size_t> counts;
  for (const fs::path& file : files) {
    std::ifstream info(file);
    std::size_t watches = 0;
    for (std::string line; std::getline(info, line);)
      if (line.starts_with("inotify wd:")) ++watches;
    if (watches > 0) counts.push_back(watches);
  }
  return counts;
}

// Whether a child of this process holds an instance of `watches` watches as its output.
bool a_child_holds(std::size_t watches) {
  std::error_code ec;
  for (const auto& task : fs::directory_iterator("/proc/self/task", ec)) {
    std::ifstream children(task.path() / "children");
    for (int pid = 0; children >> pid;)
      if (std::ranges::count(instance_watches(fmt::format("/proc/{}/fdinfo/1", pid)), watches) > 0)
        return true;
  }
  return false;
}

// A watcher dropped for the program's end: past a few thousand watches, whose release by the system
// would hold the exit up, a child keeps a copy of the instance until this program has ended; a
// smaller watcher, or one dropped while the program goes on, is closed here as ever.
TEST(FolderWatcher, AWatcherOfManyFoldersDroppedForTheExitLeavesItsReleaseToAChild) {
  struct Case {
    const char* name;
    std::size_t folders;
    bool for_the_exit;
    bool held_by_a_child;
  };
  // Each case its own number of watches (the root's among them), so that none sees another's child.
  const Case cases[] = {
      {"many folders, dropped while the program goes on", 5000, false, false},
      {"a few folders, dropped for the exit", 10, true, false},
      {"many folders, dropped for the exit", 5001, true, true},
  };
  for (const Case& one : cases) {
    SCOPED_TRACE(one.name);
    TempDir dir;
    for (std::size_t i = 0; i < one.folders; ++i)
      fs::create_directory(dir.path() / std::to_string(i));
    const std::size_t watches = one.folders + 1;
    lumo::testing::CaptureLogger log;
    {
      auto watcher = FolderWatcher::create([](const FolderNotice&) {}, log);
      ASSERT_THAT(watcher, IsOk());
      ASSERT_THAT((*watcher)->watch(dir.path(), Recursive::Yes), IsOk());
      ASSERT_EQ(std::ranges::count(instance_watches("/proc/self/fdinfo"), watches), 1);
      if (one.for_the_exit) (*watcher)->release_after_exit();
    }
    // The instance is closed on a thread of its own; once it is, a child holds it or nobody does.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::ranges::count(instance_watches("/proc/self/fdinfo"), watches) > 0 &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(std::ranges::count(instance_watches("/proc/self/fdinfo"), watches), 0);
    EXPECT_EQ(a_child_holds(watches), one.held_by_a_child);
  }
}

TEST(FolderWatcher, AnOverflowingQueueGivesARescanNotice) {
  TempDir dir;
  lumo::testing::CaptureLogger log;
  std::mutex gate_mutex;
  std::condition_variable gate_cv;
  bool open = false;
  Notices notices;
  auto created = FolderWatcher::create(
      [&](const FolderNotice& notice) {
        {
          std::unique_lock lock(gate_mutex);
          gate_cv.wait(lock, [&] { return open; });
        }
        notices.add(notice);
      },
      log, {.read_buffer_bytes = 256});
  ASSERT_THAT(created, IsOk());
  auto watcher = std::move(*created);
  ASSERT_THAT(watcher->watch(dir.path(), Recursive::No), IsOk());

  // Every file gives at least a creation; distinct names keep the kernel from merging them.
  std::size_t files = max_queued_events() + 64;
  for (std::size_t i = 0; i < files; ++i) {
    std::ofstream(dir / ("f" + std::to_string(i))).put('x');
  }
  {
    std::lock_guard lock(gate_mutex);
    open = true;
  }
  gate_cv.notify_all();
  EXPECT_TRUE(notices.wait_for_rescan());
}

}  // namespace
}  // namespace lumo::platform
