// HistoryListing a project's sessions across the agents' own stores (Claude Code, Codex, Gemini CLI, pi,
// Antigravity's adapter, OpenCode's database): 2,000 session files of about 1 MiB each, 2 GiB
// in all, made mostly of zeros (sparse) in a temporary folder and removed at the end. The first
// listing reads each file once (its counter: bytes read over the bytes of the files the readers
// fold: at most 1, each file read once), beside a plain read of the same files; the second, with
// nothing changed, reads no line at all and is set against the `stat` program over the same files
// in the same run (at most 2 times its time), and beside a bare stat() loop for reference.
#include "Peers.h"
#include "TempDir.h"
#include "base/Clock.h"
#include "base/Digest.h"
#include "base/Log.h"
#include "harness/histories/AgentChatLists.h"
#include "harness/histories/PiSessions.h"
#include "platform/DataFolder.h"
#include "platform/ProcessCommand.h"
#include "platform/ProjectKey.h"
#include "store/AgentIndexCache.h"
#include "store/SessionImport.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace lumo::harness {

namespace {

namespace fs = std::filesystem;

constexpr int kHistoryFilesPerStore = 400;  // five stores with files of their own
constexpr std::uintmax_t kHistoryFileSize = 1 << 20;

struct HistoryStores {
  HistoryStores() {
    fs::create_directories(project);
    const std::string folder = project.string();
    const fs::path claude = *platform::claude_project_dir(home, folder);
    const fs::path codex = home / ".codex" / "sessions" / "2025" / "06" / "01";
    const fs::path gemini = home / ".gemini" / "tmp" / base::sha256_hex(folder) / "chats";
    const fs::path pi = home / ".pi" / "agent" / "sessions" / pi_session_dir_name(folder);
    const fs::path antigravity = home / ".gemini" / "antigravity-acp" / "conversations";
    for (const auto& dir : {claude, codex, gemini, pi, antigravity}) fs::create_directories(dir);
    for (int i = 0; i < kHistoryFilesPerStore; ++i) {
      const std::string n = std::to_string(i);
      const std::string id = "5d2c0000-0000-4000-8000-" + std::string(12 - n.size(), '0') + n;
      folded(claude / (id + ".jsonl"),
             R"({"type":"user","timestamp":"2025-06-01T10:00:00Z","message":{"role":"user","content":"Request )" + n +
                 "\"}}\n");
      folded(codex / ("rollout-2025-06-01T10-00-00-" + id + ".jsonl"),
             R"({"timestamp":"2025-06-01T10:00:00Z","type":"session_meta","payload":{"id":")" + id + R"(","cwd":")" +
                 folder + "\"}}\n" +
                 R"({"type":"response_item","payload":{"type":"message","role":"user","content":[{"type":"input_text","text":"Request )" +
                 n + "\"}]}}\n");
      folded(gemini / ("session-2025-06-01T10-00-" + n + ".jsonl"),
             R"({"sessionId":")" + id + R"(","projectHash":"h","startTime":"2025-06-01T10:00:00Z"})" "\n" +
                 R"({"id":"u1","timestamp":"2025-06-01T10:00:01Z","type":"user","content":[{"text":"Request )" + n +
                 "\"}]}\n");
      folded(pi / (id + ".jsonl"), R"({"type":"session","id":")" + id + R"(","cwd":")" + folder +
                                       R"(","timestamp":"2025-06-01T10:00:00Z"})" "\n");
      // Antigravity's conversation: its small "meta" file is read, its database only looked at.
      // Its id is its own: Antigravity and Gemini CLI are listed as one agent, whose sessions
      // are listed once by id.
      const std::string conversation = "7a1c0000-0000-4000-8000-" + std::string(12 - n.size(), '0') + n;
      write(antigravity / (conversation + ".meta"), R"({"cwd":")" + folder + "\"}");
      write(antigravity / (conversation + ".db"), "");
      fs::resize_file(antigravity / (conversation + ".db"), kHistoryFileSize);
      stat_paths.push_back((antigravity / (conversation + ".meta")).string());
      stat_paths.push_back((antigravity / (conversation + ".db")).string());
    }
    const fs::path database = home / ".local" / "share" / "opencode" / "opencode.db";
    fs::create_directories(database.parent_path());
    sqlite3* db = nullptr;
    sqlite3_open(database.c_str(), &db);
    sqlite3_exec(db,
                 "CREATE TABLE session (id TEXT, parent_id TEXT, directory TEXT, title TEXT, model TEXT,"
                 " time_created INTEGER, time_updated INTEGER); CREATE TABLE message (id TEXT, session_id TEXT,"
                 " time_created INTEGER, data TEXT); CREATE TABLE part (id TEXT, message_id TEXT,"
                 " time_created INTEGER, data TEXT);",
                 nullptr, nullptr, nullptr);
    for (int i = 0; i < kHistoryFilesPerStore; ++i) {
      const std::string sql = "INSERT INTO session VALUES ('ses_" + std::to_string(i) + "', NULL, '" + folder +
                              "', 'Session', NULL, 1, " + std::to_string(i) + ")";
      sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
    }
    sqlite3_close(db);
    stat_paths.push_back(database.string());
  }

  static void write(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }

  // A session file the readers fold: its lines, then zeros up to the file size.
  void folded(const fs::path& path, const std::string& lines) {
    write(path, lines);
    fs::resize_file(path, kHistoryFileSize);
    folded_bytes += kHistoryFileSize;
    stat_paths.push_back(path.string());
  }

  testing::TempDir root;
  fs::path home = root / "home";
  fs::path project = root / "proj";
  std::vector<std::string> stat_paths;
  std::uint64_t folded_bytes = 0;
};

HistoryStores& history_stores() {
  static HistoryStores made;
  return made;
}

// The listing as the app makes it: the agent index kept in the data folder, where the summaries
// of files already read are looked up by each file's size and time. Made afresh, it starts from
// an empty index (the file a listing before it left is removed first).
struct HistoryListing {
  HistoryListing()
      : data(history_stores().home, base::Clock::system(), base::Logger::standard()),
        index(fresh_index_file(data), base::Clock::system(), base::Logger::standard()) {}

  static std::optional<fs::path> fresh_index_file(const platform::DataFolder& data) {
    std::optional<fs::path> file = store::agent_index_path(data);
    std::error_code ec;
    if (file) fs::remove(*file, ec);
    return file;
  }

  std::size_t list() {
    const std::string folder = history_stores().project.string();
    const AgentStores where{index, history_stores().home,
                            *agent_session_dirs(history_stores().home, platform::EnvVars::of({}))};
    std::size_t count = store::list_agent_session_files(data, index, folder).size();
    count += foreign_agent_chats(where, {folder}).size();
    return count;
  }

  platform::DataFolder data;
  store::AgentIndexCache index;
};

constexpr std::size_t kHistoryListed = 6 * kHistoryFilesPerStore;

}  // namespace

// The first listing: every session file read once.
static void BM_SessionListFirst(benchmark::State& state) {
  double read_share = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto listing = std::make_unique<HistoryListing>();
    state.ResumeTiming();
    if (listing->list() != kHistoryListed) state.SkipWithError("not every session was listed");
    read_share = static_cast<double>(listing->index.read_counts().line_bytes) /
                 static_cast<double>(history_stores().folded_bytes);
  }
  state.counters["bytes_read/bytes_of_files"] = read_share;
  bench::report_figure("BM_SessionListFirst", "line bytes read over the bytes of the files", read_share, "",
                       bench::at_most(1.0));
}
BENCHMARK(BM_SessionListFirst)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// The second listing, nothing changed.
static void BM_SessionListUnchanged(benchmark::State& state) {
  HistoryListing listing;
  (void)listing.list();
  const auto before = listing.index.read_counts();
  for (auto _ : state) {
    if (listing.list() != kHistoryListed) state.SkipWithError("not every session was listed");
  }
  const double line_bytes = static_cast<double>(listing.index.read_counts().line_bytes - before.line_bytes) /
                            static_cast<double>(state.iterations());
  state.counters["line_bytes/call"] = line_bytes;
  bench::report_figure("BM_SessionListUnchanged", "line bytes read per listing", line_bytes, "B", bench::at_most(0));
}
BENCHMARK(BM_SessionListUnchanged)->Unit(benchmark::kMillisecond)->UseRealTime();

// Peer: the `stat` program over the same files, its report thrown away.
static void BM_StatProgram(benchmark::State& state) {
  platform::ProcCommand command("stat");
  command.args(std::span<const std::string>(history_stores().stat_paths));
  command.set_stdout(platform::Stdio::Null).set_stderr(platform::Stdio::Null);
  for (auto _ : state) {
    auto child = platform::command_spawn(command);
    const auto status = child ? child->wait() : Result<platform::ExitStatus>(child.error());
    if (!status || !status->success()) state.SkipWithError("stat failed");
  }
}
BENCHMARK(BM_StatProgram)->Unit(benchmark::kMillisecond)->UseRealTime();

// Reference: a bare stat() per file, in this process.
static void BM_StatCalls(benchmark::State& state) {
  for (auto _ : state) {
    for (const std::string& path : history_stores().stat_paths) {
      struct stat info {};
      if (::stat(path.c_str(), &info) != 0) state.SkipWithError("stat failed");
      benchmark::DoNotOptimize(info.st_mtim);
    }
  }
}
BENCHMARK(BM_StatCalls)->Unit(benchmark::kMillisecond)->UseRealTime();

// Peer of the first listing: every one of the same files read whole the plain way, fread in 1 MiB
// reads and its lines found with memchr.
static void BM_PlainReadOfTheFiles(benchmark::State& state) {
  std::vector<char> buffer(1 << 20);
  for (auto _ : state) {
    std::size_t lines = 0;
    for (const std::string& path : history_stores().stat_paths) {
      std::FILE* file = std::fopen(path.c_str(), "rb");
      if (!file) {
        state.SkipWithError("a file could not be opened");
        return;
      }
      for (std::size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), file)) > 0;) {
        for (const char* at = buffer.data(); (at = static_cast<const char*>(std::memchr(at, '\n', buffer.data() + n - at)));
             ++at)
          ++lines;
      }
      std::fclose(file);
    }
    benchmark::DoNotOptimize(lines);
  }
}
BENCHMARK(BM_PlainReadOfTheFiles)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

LUMO_COMPARE("BM_SessionListFirst", "BM_PlainReadOfTheFiles");
LUMO_COMPARE("BM_SessionListUnchanged", "BM_StatProgram", bench::time_at_most(2));
LUMO_COMPARE("BM_SessionListUnchanged", "BM_StatCalls");

}  // namespace lumo::harness
