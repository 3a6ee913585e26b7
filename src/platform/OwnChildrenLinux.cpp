#include "platform/detail/OwnChildren.h"

#include "base/Channel.h"
#include "base/Clock.h"
#include "base/Thread.h"

#include <atomic>
#include <charconv>
#include <dirent.h>
#include <fcntl.h>
#include <future>
#include <mutex>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace lumo::platform::detail {

namespace {

// Process-wide by nature: collecting children is done per process, so is the record of holds.
struct ChildTable {
  std::mutex mutex;
  std::unordered_map<Pid, int> holds;
  std::unordered_set<Pid> released;  // started here, no longer held, not yet ended
  bool orphans = false;
};

ChildTable& table() {
  static ChildTable* instance = new ChildTable();  // never destroyed: children may end during exit
  return *instance;
}

using Job = std::function<void()>;

base::Channel<Job>& child_jobs() {
  static auto* channel = new base::Channel<Job>();
  return *channel;
}

// Our children: the "children" lists of every thread, or, where the kernel has none, a scan.
std::vector<Pid> own_children() {
  std::vector<Pid> pids;
  bool listed = false;
  if (DIR* dir = ::opendir("/proc/self/task")) {
    while (dirent* item = ::readdir(dir)) {
      if (item->d_name[0] == '.') continue;
      std::string path = std::string("/proc/self/task/") + item->d_name + "/children";
      int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) continue;
      listed = true;
      std::string text;
      char buffer[4096];
      ssize_t n;
      while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<std::size_t>(n));
      ::close(fd);
      const char* p = text.data();
      const char* end = p + text.size();
      while (p < end) {
        Pid pid = 0;
        auto [next, ec] = std::from_chars(p, end, pid);
        if (ec == std::errc()) pids.push_back(pid);
        p = next + 1;
      }
    }
    ::closedir(dir);
  }
  if (!listed) {
    Pid self = ::getpid();
    for (const ProcessEntry& entry : process_snapshot())
      if (entry.parent == self) pids.push_back(entry.pid);
  }
  return pids;
}

std::atomic<bool> g_thread_started{false};

void child_thread_body(base::Clock& clock) {
  while (true) {
    auto job = child_jobs().recv_until(clock, clock.mono_now() + std::chrono::seconds(1));
    if (job)
      (*job)();
    else if (child_jobs().closed())
      return;  // every job sent before the close has run
    collect_unheld_children();
  }
}

// The children's thread, joined as the process exits: its channel closes, and the children that
// end with Lumo, which it started, end with it as they would with the process.
struct ChildThread {
  std::thread thread;
  ~ChildThread() {
    g_thread_started.store(false);
    child_jobs().close();
    if (thread.joinable()) thread.join();
  }
};

}  // namespace

void hold_child(Pid pid) {
  std::lock_guard guard(table().mutex);
  ++table().holds[pid];
}

void release_child(Pid pid) {
  std::lock_guard guard(table().mutex);
  auto it = table().holds.find(pid);
  if (it == table().holds.end()) return;
  if (--it->second > 0) return;
  table().holds.erase(it);
  int status = 0;
  if (::waitpid(pid, &status, WNOHANG) == 0) table().released.insert(pid);
}

Pid start_held(const std::function<Pid()>& start) {
  std::lock_guard guard(table().mutex);
  Pid pid = start();
  if (pid > 0) {
    ++table().holds[pid];
    table().released.erase(pid);  // a pid given out again is a new child
  }
  return pid;
}

void collect_unheld_children() {
  // Cheap check first: is any child of ours waiting to be collected at all?
  siginfo_t info{};
  if (::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == 0) return;
  std::vector<Pid> children = own_children();
  Pid own_group = ::getpgrp();
  std::lock_guard guard(table().mutex);
  for (Pid pid : children) {
    if (table().holds.contains(pid)) continue;
    bool ours = table().released.contains(pid);
    if (!ours && table().orphans) {
      auto entry = read_process_entry(pid);
      ours = entry && entry->group != own_group;
    }
    if (!ours) continue;
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) table().released.erase(pid);
  }
}

void collect_orphans() {
  std::lock_guard guard(table().mutex);
  table().orphans = true;
}

bool run_on_child_thread(const std::function<void()>& job) {
  if (!g_thread_started.load()) return false;
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  const bool sent = child_jobs().send([&job, done] {
    // This thread must outlive any fault of one job: the children it started die with it.
    try {
      job();
    } catch (...) {
    }
    done->set_value();
  });
  // Closed: the process is exiting and the thread is gone.
  if (!sent) return false;
  finished.wait();
  return true;
}

void start_child_thread(base::Clock& clock, base::Logger& log) {
  static std::once_flag once;
  static ChildThread owner;
  std::call_once(once, [&clock, &log] {
    owner.thread = base::spawn_named("lumo-children", [&clock] { child_thread_body(clock); }, log);
    g_thread_started.store(true);
  });
}

}  // namespace lumo::platform::detail
