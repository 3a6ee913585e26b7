#include "workspace/WorkTreeWatch.h"

#include "base/Clock.h"
#include "base/Log.h"
#include "platform/FileAccess.h"
#include "platform/PathText.h"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_map>

namespace lumo::workspace {

namespace {

using Steady = std::chrono::steady_clock;

// Changed paths kept per tree at most; past them the tree's record starts again (and a snapshot
// walks the whole tree once).
constexpr std::size_t kTreePathLimit = 5000;
// A question looks whether the watcher caught up at these steps.
constexpr std::chrono::microseconds kTreeCatchUpStep{250};

std::optional<platform::FileId> tree_identity(const std::filesystem::path& folder) {
  std::optional<platform::PathStamp> stamp = platform::path_stamp(folder);
  if (!stamp || !stamp->exists) return std::nullopt;
  return platform::FileId{stamp->device, stamp->inode};
}

// Whether a path below the root is in git's own folder at the root.
bool in_root_git_folder(std::string_view below) { return below == ".git" || below.starts_with(".git/"); }

}  // namespace

struct WorkTreeWatch::Tree {
  std::string root;
  platform::FileId identity;
  // Every change from then on is in `changed`: when the watch was placed, or when notices were
  // last lost.
  Steady::time_point trusted_since;
  std::unordered_map<std::string, Steady::time_point> changed;  // path -> when its last notice came

  void start_again(Steady::time_point now) {
    trusted_since = now;
    changed.clear();
  }
};

WorkTreeWatch::WorkTreeWatch(base::Clock& clock, base::Logger& log, std::size_t max_trees, WatcherMaker make,
                             std::chrono::milliseconds catch_up_wait)
    : m_clock(clock), m_log(log), m_max_trees(max_trees), m_make(std::move(make)), m_catch_up_wait(catch_up_wait) {
  if (!m_make)
    m_make = [](platform::NoticeHandler handler, base::Logger& logger) {
      return platform::FolderWatcher::create(std::move(handler), logger);
    };
}

WorkTreeWatch::~WorkTreeWatch() {
  // The watcher's thread ends (outside the lock its handler takes) before the trees go.
  std::shared_ptr<platform::FolderWatcher> watcher;
  {
    std::lock_guard lock(m_mutex);
    watcher = std::move(m_watcher);
  }
}

std::optional<WorkTreeChanges> WorkTreeWatch::changes_since(const std::filesystem::path& top, Steady::time_point since) {
  auto canonical = platform::canonical_path(top);
  if (!canonical) return std::nullopt;
  const std::string root = canonical->string();
  const std::optional<platform::FileId> identity = tree_identity(*canonical);
  if (!identity) return std::nullopt;

  std::shared_ptr<platform::FolderWatcher> watcher;
  {
    std::lock_guard lock(m_mutex);
    if (m_failed) return std::nullopt;
    if (!m_watcher) {
      auto made = m_make([this](const platform::FolderNotice& notice) { note(notice); }, m_log);
      if (!made) {
        m_failed = true;
        m_log.line(fmt::format("[lumo] work trees can't be watched ({}); snapshots look at every file", made.error().message()));
        return std::nullopt;
      }
      m_watcher = std::move(*made);
    }
    auto found = find_tree(root);
    if (found != m_trees.end() && (*found)->identity != *identity) {
      // The folder was replaced under its name: the watch follows the old one.
      (void)m_watcher->unwatch(root);  // best effort: the old folder may be gone
      m_trees.erase(found);
      found = m_trees.end();
    }
    if (found == m_trees.end()) {
      if (m_trees.size() >= m_max_trees) return std::nullopt;
      if (!m_watcher->watch(*canonical, platform::Recursive::Yes)) return std::nullopt;
      // Changes from now on reach the tree (the handler waits for this lock).
      auto tree = std::make_unique<Tree>();
      tree->root = root;
      tree->identity = *identity;
      tree->trusted_since = Steady::now();
      m_trees.push_back(std::move(tree));
      return std::nullopt;
    }
    watcher = m_watcher;
  }

  // Every change made before this moment must have reached the tree before its paths are read.
  const Steady::time_point until = Steady::now();
  if (!wait_for(std::move(watcher))) return std::nullopt;

  std::lock_guard lock(m_mutex);
  auto found = find_tree(root);
  if (found == m_trees.end() || (*found)->trusted_since > since) return std::nullopt;
  Tree& tree = **found;
  WorkTreeChanges changes{*canonical, since, until, {}};
  // What changed before `since` is never asked for again: the tree answers only from then on.
  std::erase_if(tree.changed, [since](const auto& entry) { return entry.second < since; });
  tree.trusted_since = since;
  changes.paths.reserve(tree.changed.size());
  for (const auto& [path, when] : tree.changed) changes.paths.push_back(path);
  return changes;
}

bool WorkTreeWatch::caught_up(const std::filesystem::path& top) {
  auto canonical = platform::canonical_path(top);
  if (!canonical) return false;
  const std::string root = canonical->string();
  std::shared_ptr<platform::FolderWatcher> watcher;
  {
    std::lock_guard lock(m_mutex);
    if (m_failed || !m_watcher || find_tree(root) == m_trees.end()) return false;
    watcher = m_watcher;
  }
  return wait_for(std::move(watcher));
}

std::vector<std::unique_ptr<WorkTreeWatch::Tree>>::iterator WorkTreeWatch::find_tree(
    const std::string& root) {
  return std::ranges::find_if(m_trees, [&root](const auto& tree) { return tree->root == root; });
}

bool WorkTreeWatch::wait_for(std::shared_ptr<platform::FolderWatcher> watcher) {
  bool caught_up = watcher->caught_up();
  for (auto waited = kTreeCatchUpStep; !caught_up && waited <= m_catch_up_wait; waited += kTreeCatchUpStep) {
    m_clock.sleep_for(kTreeCatchUpStep);
    caught_up = watcher->caught_up();
  }
  if (!caught_up) return false;
  if (watcher->watches_missed()) {
    // The system's limit of watched folders was reached: the watches go, so that the other
    // watchers of the program get them, and snapshots walk their trees as before.
    std::shared_ptr<platform::FolderWatcher> dropped;
    {
      std::lock_guard lock(m_mutex);
      if (m_watcher == watcher) dropped = std::move(m_watcher);
      m_failed = true;
      m_trees.clear();
    }
    if (dropped) m_log.line("[lumo] too many folders to watch; snapshots look at every file");
    return false;
  }
  return true;
}

void WorkTreeWatch::note(const platform::FolderNotice& notice) {
  const Steady::time_point now = Steady::now();
  std::lock_guard lock(m_mutex);
  for (const auto& slot : m_trees) {
    Tree& tree = *slot;
    if (notice.error || notice.rescan) {
      tree.start_again(now);
      continue;
    }
    for (std::string_view path : notice.paths) {
      if (platform::path_is_within(tree.root, path)) {
        // The tree itself (or a folder above it) moved or went.
        tree.start_again(now);
        break;
      }
      const std::optional<std::string> below = platform::path_under_prefix(path, tree.root);
      if (!below || in_root_git_folder(*below)) continue;
      tree.changed.insert_or_assign(std::string(path), now);
      if (tree.changed.size() > kTreePathLimit) {
        tree.start_again(now);
        break;
      }
    }
  }
}

}  // namespace lumo::workspace
