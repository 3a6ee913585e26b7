// The process layer's hot paths: walking descendants through a table of 2,000 processes (the
// walk itself over a made-up table, and one snapshot of this machine's /proc for scale), a
// program search over a search path of 50 folders, POSIX and Windows rules, and running a short
// child to its end with its output captured. Peers: the same walks as a plain children index and
// stack, a bare scan of /proc/<pid>/stat, a bare stat of each candidate file, and posix_spawn
// with two pipes read to their end and waitpid.
#include "Peers.h"
#include "TempDir.h"
#include "platform/ProcessCommand.h"
#include "platform/ProcessTree.h"
#include "platform/ProgramSearch.h"

#include <benchmark/benchmark.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <fstream>
#include <random>
#include <unordered_map>
#include <unordered_set>

namespace lumo::platform {

namespace {

// 2,000 processes: a root whose tree holds about half of them (fan-out and long chains mixed),
// the rest in unrelated trees, in an order unrelated to the tree.
std::vector<ProcessEntry> synthetic_table(std::size_t count, Pid root) {
  std::mt19937 random(42);
  std::vector<ProcessEntry> table;
  table.push_back({root, 1, root, root, 1000, 'S'});
  std::vector<Pid> ours{root};
  std::vector<Pid> theirs{1};
  for (Pid pid = 2; table.size() < count; ++pid) {
    if (pid == root) continue;
    bool mine = random() % 2 == 0;
    auto& pool = mine ? ours : theirs;
    Pid parent = pool[random() % pool.size()];
    table.push_back({pid, parent, mine ? root : 1, 1, 1000 + static_cast<StartTime>(pid), 'S'});
    pool.push_back(pid);
  }
  std::shuffle(table.begin(), table.end(), random);
  return table;
}

// 50 folders of 40 programs each; "target" (or "target.exe") only in the last one.
std::string make_search_path(const testing::TempDir& folder, bool windows) {
  std::string path;
  for (int i = 0; i < 50; ++i) {
    std::filesystem::path dir = folder / ("bin" + std::to_string(i));
    std::filesystem::create_directories(dir);
    for (int j = 0; j < 40; ++j) {
      std::filesystem::path file = dir / ("tool" + std::to_string(j) + (windows ? ".exe" : ""));
      std::ofstream(file) << "x";
      ::chmod(file.c_str(), 0755);
    }
    if (i == 49) {
      std::filesystem::path target = dir / (windows ? "target.exe" : "target");
      std::ofstream(target) << "x";
      ::chmod(target.c_str(), 0755);
    }
    if (!path.empty()) path += windows ? ";" : ":";
    path += dir.string();
  }
  return path;
}

// The plain walk: an index of children by parent, then a stack from each start; each process
// once. A child that started before its parent is not its descendant (its parent's pid was
// reused), as in the layer's own rule.
std::vector<ProcessEntry> plain_walk(const std::vector<ProcessEntry>& table, std::vector<std::size_t> stack) {
  std::unordered_map<Pid, std::vector<std::size_t>> children;
  for (std::size_t i = 0; i < table.size(); ++i)
    children[table[i].parent].push_back(i);
  std::unordered_set<Pid> seen;
  std::vector<ProcessEntry> found;
  while (!stack.empty()) {
    const ProcessEntry& entry = table[stack.back()];
    stack.pop_back();
    if (!seen.insert(entry.pid).second) continue;
    found.push_back(entry);
    if (auto it = children.find(entry.pid); it != children.end()) {
      for (std::size_t child : it->second)
        if (table[child].start >= entry.start) stack.push_back(child);
    }
  }
  return found;
}

std::vector<std::size_t> rows_where(const std::vector<ProcessEntry>& table, auto predicate) {
  std::vector<std::size_t> rows;
  for (std::size_t i = 0; i < table.size(); ++i)
    if (predicate(table[i])) rows.push_back(i);
  return rows;
}

}  // namespace

static void BM_WalkDescendants2000(benchmark::State& state) {
  std::vector<ProcessEntry> table = synthetic_table(2000, 500);
  std::size_t found = 0;
  for (auto _ : state) {
    found = walk_descendants(table, 500, 1000).size();
    benchmark::DoNotOptimize(found);
  }
  state.counters["descendants"] = static_cast<double>(found);
}
BENCHMARK(BM_WalkDescendants2000);

static void BM_JobMembers2000(benchmark::State& state) {
  std::vector<ProcessEntry> table = synthetic_table(2000, 500);
  JobSpec spec{GroupLeader{500, 1000, 500}, {}};
  for (auto _ : state)
    benchmark::DoNotOptimize(job_members(table, spec).size());
}
BENCHMARK(BM_JobMembers2000);

static void BM_PlainDescendantWalk2000(benchmark::State& state) {
  std::vector<ProcessEntry> table = synthetic_table(2000, 500);
  for (auto _ : state) {
    auto found = plain_walk(table, rows_where(table, [](const ProcessEntry& e) { return e.pid == 500; }));
    benchmark::DoNotOptimize(found.size());
  }
}
BENCHMARK(BM_PlainDescendantWalk2000);

static void BM_PlainGroupWalk2000(benchmark::State& state) {
  std::vector<ProcessEntry> table = synthetic_table(2000, 500);
  for (auto _ : state) {
    auto found = plain_walk(table, rows_where(table, [](const ProcessEntry& e) { return e.group == 500; }));
    benchmark::DoNotOptimize(found.size());
  }
}
BENCHMARK(BM_PlainGroupWalk2000);

LUMO_COMPARE("BM_WalkDescendants2000", "BM_PlainDescendantWalk2000");
LUMO_COMPARE("BM_JobMembers2000", "BM_PlainGroupWalk2000");

static void BM_ProcSnapshotOfThisMachine(benchmark::State& state) {
  std::size_t rows = 0;
  for (auto _ : state) {
    rows = process_snapshot().size();
    benchmark::DoNotOptimize(rows);
  }
  state.counters["processes"] = static_cast<double>(rows);
}
BENCHMARK(BM_ProcSnapshotOfThisMachine)->UseRealTime();

// /proc listed, and each process's stat file read with open, read and close.
static void BM_PlainProcStatScan(benchmark::State& state) {
  std::size_t rows = 0;
  for (auto _ : state) {
    rows = 0;
    DIR* proc = ::opendir("/proc");
    if (!proc) {
      state.SkipWithError("no /proc");
      break;
    }
    char path[300];
    char buffer[1024];
    while (const dirent* entry = ::readdir(proc)) {
      if (!std::isdigit(static_cast<unsigned char>(entry->d_name[0]))) continue;
      std::snprintf(path, sizeof path, "/proc/%s/stat", entry->d_name);
      const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
      if (fd < 0) continue;
      if (::read(fd, buffer, sizeof buffer) > 0) ++rows;
      ::close(fd);
    }
    ::closedir(proc);
    benchmark::DoNotOptimize(rows);
  }
  state.counters["processes"] = static_cast<double>(rows);
}
BENCHMARK(BM_PlainProcStatScan)->UseRealTime();

LUMO_COMPARE("BM_ProcSnapshotOfThisMachine", "BM_PlainProcStatScan");

static void BM_ProgramSearch50Folders(benchmark::State& state) {
  bool windows = state.range(0) == 1;
  bool missing = state.range(1) == 1;
  testing::TempDir folder;
  std::string path = make_search_path(folder, windows);
  SearchRules rules = windows ? SearchRules::windows(std::nullopt, {}) : SearchRules::posix();
  std::string name = missing ? "absent" : "target";
  for (auto _ : state) {
    auto found = find_program(name, path, rules);
    if (found.has_value() == missing) state.SkipWithError("wrong answer");
    benchmark::DoNotOptimize(found);
  }
  state.SetLabel(std::string(windows ? "windows rules" : "posix rules") +
                 (missing ? ", not found" : ", in the last folder"));
}
BENCHMARK(BM_ProgramSearch50Folders)->Args({0, 0})->Args({0, 1})->Args({1, 0})->Args({1, 1})->UseRealTime();

// Each folder of the path in turn, a bare stat of each candidate name (the name under POSIX
// rules, the name with each of the four extensions under Windows rules) until a regular file.
static void BM_PlainPathSearch(benchmark::State& state) {
  bool windows = state.range(0) == 1;
  bool missing = state.range(1) == 1;
  testing::TempDir folder;
  std::string path = make_search_path(folder, windows);
  const std::string name = missing ? "absent" : "target";
  const std::vector<std::string> suffixes =
      windows ? std::vector<std::string>{".com", ".exe", ".bat", ".cmd"} : std::vector<std::string>{""};
  const char separator = windows ? ';' : ':';
  for (auto _ : state) {
    bool found = false;
    for (std::size_t start = 0; start <= path.size() && !found;) {
      std::size_t end = path.find(separator, start);
      if (end == std::string::npos) end = path.size();
      const std::string dir = path.substr(start, end - start);
      for (const auto& suffix : suffixes) {
        struct stat info {};
        const std::string candidate = dir + "/" + name + suffix;
        if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
          found = true;
          break;
        }
      }
      start = end + 1;
    }
    if (found == missing) state.SkipWithError("wrong answer");
  }
}
BENCHMARK(BM_PlainPathSearch)->Args({0, 0})->Args({0, 1})->Args({1, 0})->Args({1, 1})->UseRealTime();

LUMO_COMPARE("BM_ProgramSearch50Folders/0/0", "BM_PlainPathSearch/0/0");
LUMO_COMPARE("BM_ProgramSearch50Folders/0/1", "BM_PlainPathSearch/0/1");
LUMO_COMPARE("BM_ProgramSearch50Folders/1/0", "BM_PlainPathSearch/1/0");
LUMO_COMPARE("BM_ProgramSearch50Folders/1/1", "BM_PlainPathSearch/1/1");

// A child that writes a little and ends: its output read whole, its status collected.
constexpr std::array<const char*, 4> kShortChild = {"/bin/sh", "-c", "echo out; echo err >&2", nullptr};

static void BM_CommandOutputShortChild(benchmark::State& state) {
  ProcCommand command(kShortChild[0]);
  command.args({kShortChild[1], kShortChild[2]});
  for (auto _ : state) {
    auto output = command_output(command);
    if (!output || !output->status.success() || output->out != "out\n") state.SkipWithError("the child failed");
  }
}
BENCHMARK(BM_CommandOutputShortChild)->Unit(benchmark::kMicrosecond)->UseRealTime();

extern "C" char** environ;

static void BM_PlainSpawnShortChild(benchmark::State& state) {
  for (auto _ : state) {
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
      state.SkipWithError("pipe2 failed");
      break;
    }
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    ::posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    pid_t pid = 0;
    int failed = ::posix_spawn(&pid, kShortChild[0], &actions, nullptr, const_cast<char**>(kShortChild.data()), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    std::string text[2];
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    for (int open = 2; open > 0 && failed == 0;) {
      if (::poll(fds, 2, -1) < 0) break;
      for (int i = 0; i < 2; ++i) {
        if (fds[i].fd < 0 || !fds[i].revents) continue;
        char buffer[65536];
        ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
        if (n > 0) {
          text[i].append(buffer, static_cast<std::size_t>(n));
        } else {
          fds[i].fd = -1;
          --open;
        }
      }
    }
    ::close(out[0]);
    ::close(err[0]);
    int status = 0;
    if (failed != 0 || ::waitpid(pid, &status, 0) != pid || status != 0 || text[0] != "out\n")
      state.SkipWithError("the child failed");
  }
}
BENCHMARK(BM_PlainSpawnShortChild)->Unit(benchmark::kMicrosecond)->UseRealTime();

LUMO_COMPARE("BM_CommandOutputShortChild", "BM_PlainSpawnShortChild", lumo::bench::time_at_most(1.2));

}  // namespace lumo::platform
