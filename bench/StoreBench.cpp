// The chat store's readers as transcripts grow: a page of 100 rows at the end and in the middle of
// a 5 MB and of a 500 MB transcript (the page readers seek, so the two sizes should cost the
// same), following a growing transcript (the append and the read together, and the read alone,
// which is to cost at most three times the appended bytes' plain read), and listing the 5,000 chats of one project. The large
// files live in a temporary folder that is removed when the program ends. Peers: the same lines
// found with pread and memchr and parsed by nlohmann, the same chat files read with fread and
// parsed by nlohmann, and a bare append and read back. Last, the memory the chat list's cache
// holds per chat at 500, 5,000 and 50,000 chats, against a plain holder of the same records.
#include "Peers.h"
#include "PlainReads.h"
#include "TempDir.h"
#include "base/Clock.h"
#include "base/Log.h"
#include "platform/DataFolder.h"
#include "records/Session.h"
#include "store/ChatFolders.h"
#include "store/ChatStore.h"
#include "store/SessionListCache.h"
#include "store/Transcript.h"
#include "store/TranscriptPages.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <thread>
#include <unordered_map>

namespace lumo::store {

namespace {

testing::TempDir& temp_folder() {
  static testing::TempDir folder;
  return folder;
}

// A transcript of about `bytes` bytes of agent and user entries of a few hundred bytes each, and
// the offset of the line nearest its middle.
struct Transcript {
  std::filesystem::path path;
  std::uint64_t size = 0;
  std::uint64_t middle = 0;
};

const Transcript& transcript_of(std::uint64_t bytes) {
  static std::map<std::uint64_t, Transcript> made;
  auto found = made.find(bytes);
  if (found != made.end()) return found->second;
  Transcript t;
  t.path = temp_folder() / fmt::format("transcript-{}.jsonl", bytes);
  std::FILE* out = std::fopen(t.path.c_str(), "wb");
  std::string block;
  for (std::uint64_t i = 0; t.size < bytes; ++i) {
    const bool user = i % 3 == 0;
    std::string line = fmt::format(
        R"({{"kind":"{}","text":"{} {} — some words about the change that was made in the parser and its tests, )"
        R"(with a path like src/parser/Lexer.cpp:{} and a short result.","ts":{}}})",
        user ? "user" : "agent", user ? "Please look at step" : "Done with step", i, i % 900,
        1700000000000 + i);
    line += '\n';
    if (t.middle == 0 && t.size >= bytes / 2) t.middle = t.size;
    t.size += line.size();
    block += line;
    if (block.size() > (4 << 20)) {
      std::fwrite(block.data(), 1, block.size(), out);
      block.clear();
    }
  }
  std::fwrite(block.data(), 1, block.size(), out);
  std::fclose(out);
  return made.emplace(bytes, std::move(t)).first->second;
}

constexpr std::uint64_t kMB = 1'000'000;

// The plain way to the same page: the 100 lines before `end` (backwards in blocks of 64 KB) or
// from `start` on, found with pread and memchr, each parsed by nlohmann.
std::size_t plain_page(const std::filesystem::path& path, std::optional<std::uint64_t> start, std::uint64_t end,
                       std::size_t lines) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  constexpr std::size_t kBlock = 64 * 1024;
  std::string bytes;
  std::size_t feeds = 0;
  if (start) {
    for (std::uint64_t at = *start; feeds < lines;) {
      std::string block(kBlock, '\0');
      const ssize_t n = ::pread(fd, block.data(), kBlock, static_cast<off_t>(at));
      if (n <= 0) break;
      block.resize(static_cast<std::size_t>(n));
      feeds += static_cast<std::size_t>(std::count(block.begin(), block.end(), '\n'));
      bytes += block;
      at += static_cast<std::uint64_t>(n);
    }
  } else {
    for (std::uint64_t at = end; at > 0 && feeds <= lines;) {
      const std::uint64_t from = at > kBlock ? at - kBlock : 0;
      std::string block(at - from, '\0');
      if (::pread(fd, block.data(), block.size(), static_cast<off_t>(from)) != static_cast<ssize_t>(block.size())) break;
      feeds += static_cast<std::size_t>(std::count(block.begin(), block.end(), '\n'));
      bytes.insert(0, block);
      at = from;
    }
  }
  ::close(fd);
  // The last `lines` whole lines (before the end), or the first ones (from the start).
  std::vector<std::string_view> found;
  std::string_view rest = bytes;
  for (std::size_t feed; (feed = rest.find('\n')) != std::string_view::npos; rest.remove_prefix(feed + 1))
    found.push_back(rest.substr(0, feed));
  if (!start && found.size() > lines) found.erase(found.begin(), found.end() - static_cast<std::ptrdiff_t>(lines));
  if (start && found.size() > lines) found.resize(lines);
  std::size_t parsed = 0;
  for (std::string_view line : found)
    parsed += nlohmann::json::parse(line, nullptr, false).is_object() ? 1 : 0;
  return parsed;
}

}  // namespace

static void BM_TranscriptPageAtEnd(benchmark::State& state) {
  const Transcript& t = transcript_of(static_cast<std::uint64_t>(state.range(0)) * kMB);
  for (auto _ : state) {
    auto page = read_transcript_page(t.path, std::nullopt, std::nullopt, 100, 0, base::Clock::system());
    if (page.rows.size() != 100) state.SkipWithError("short page");
    benchmark::DoNotOptimize(page);
  }
}
BENCHMARK(BM_TranscriptPageAtEnd)->Arg(5)->Arg(500)->Unit(benchmark::kMicrosecond);

static void BM_TranscriptPageInMiddle(benchmark::State& state) {
  const Transcript& t = transcript_of(static_cast<std::uint64_t>(state.range(0)) * kMB);
  for (auto _ : state) {
    auto page = read_transcript_page(t.path, t.middle, std::nullopt, 100, 0, base::Clock::system());
    if (page.rows.size() != 100) state.SkipWithError("short page");
    benchmark::DoNotOptimize(page);
  }
}
BENCHMARK(BM_TranscriptPageInMiddle)->Arg(5)->Arg(500)->Unit(benchmark::kMicrosecond);

static void BM_TranscriptPageForwardFromMiddle(benchmark::State& state) {
  const Transcript& t = transcript_of(static_cast<std::uint64_t>(state.range(0)) * kMB);
  for (auto _ : state) {
    auto page = read_transcript_page(t.path, std::nullopt, t.middle, 100, 0, base::Clock::system());
    if (page.rows.size() != 100) state.SkipWithError("short page");
    benchmark::DoNotOptimize(page);
  }
}
BENCHMARK(BM_TranscriptPageForwardFromMiddle)->Arg(5)->Arg(500)->Unit(benchmark::kMicrosecond);

static void BM_PlainPageAtEnd(benchmark::State& state) {
  const Transcript& t = transcript_of(static_cast<std::uint64_t>(state.range(0)) * kMB);
  for (auto _ : state) {
    if (plain_page(t.path, std::nullopt, t.size, 100) != 100) state.SkipWithError("short page");
  }
}
BENCHMARK(BM_PlainPageAtEnd)->Arg(5)->Arg(500)->Unit(benchmark::kMicrosecond);

static void BM_PlainPageInMiddle(benchmark::State& state) {
  const Transcript& t = transcript_of(static_cast<std::uint64_t>(state.range(0)) * kMB);
  for (auto _ : state) {
    if (plain_page(t.path, std::nullopt, t.middle, 100) != 100) state.SkipWithError("short page");
  }
}
BENCHMARK(BM_PlainPageInMiddle)->Arg(5)->Arg(500)->Unit(benchmark::kMicrosecond);

static void BM_PlainPageForwardFromMiddle(benchmark::State& state) {
  const Transcript& t = transcript_of(static_cast<std::uint64_t>(state.range(0)) * kMB);
  for (auto _ : state) {
    if (plain_page(t.path, t.middle, t.size, 100) != 100) state.SkipWithError("short page");
  }
}
BENCHMARK(BM_PlainPageForwardFromMiddle)->Arg(5)->Arg(500)->Unit(benchmark::kMicrosecond);

LUMO_COMPARE("BM_TranscriptPageAtEnd/5", "BM_PlainPageAtEnd/5");
LUMO_COMPARE("BM_TranscriptPageAtEnd/500", "BM_PlainPageAtEnd/500");
LUMO_COMPARE("BM_TranscriptPageInMiddle/5", "BM_PlainPageInMiddle/5");
LUMO_COMPARE("BM_TranscriptPageInMiddle/500", "BM_PlainPageInMiddle/500");
LUMO_COMPARE("BM_TranscriptPageForwardFromMiddle/5", "BM_PlainPageForwardFromMiddle/5");
LUMO_COMPARE("BM_TranscriptPageForwardFromMiddle/500", "BM_PlainPageForwardFromMiddle/500");

namespace {

// One project with 5,000 chats; each has a small transcript for the following reads.
struct Project {
  std::filesystem::path home;
  std::filesystem::path folder;
  std::unique_ptr<platform::DataFolder> data;
};

Project& project_of_5000_chats() {
  static Project project = [] {
    Project p;
    p.home = temp_folder() / "home";
    p.folder = temp_folder() / "project";
    std::filesystem::create_directories(p.home);
    std::filesystem::create_directories(p.folder);
    p.data = std::make_unique<platform::DataFolder>(p.home, base::Clock::system(), base::Logger::standard());
    for (int i = 0; i < 5000; ++i) {
      records::Session s;
      s.id = fmt::format("2f0c6a3e-9b1d-4c52-8f6e-{:012}", i);
      s.folder = p.folder.string();
      s.harness = i % 2 ? "claude" : "codex";
      s.title = fmt::format("Fix the flaky test in the parser module, number {}", i);
      s.model = "sonnet";
      s.harness_session_id = fmt::format("a1b2c3d4-{}", i);
      s.prior_agent_ids = {"a1b2c3", "d4e5f6"};
      s.msg_count = 12;
      s.created = 1700000000000 + i;
      s.updated = 1700000500000 + (i * 7919) % 5000;
      save_session(*p.data, s.folder, s);
    }
    return p;
  }();
  return project;
}

}  // namespace

static void BM_ListSessions5000(benchmark::State& state) {
  Project& p = project_of_5000_chats();
  const std::string folder = p.folder.string();
  for (auto _ : state) {
    auto list = list_sessions(*p.data, folder);
    if (list.size() != 5000) state.SkipWithError("chats missing");
    benchmark::DoNotOptimize(list);
  }
  state.SetItemsProcessed(state.iterations() * 5000);
}
BENCHMARK(BM_ListSessions5000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The chats' folder listed, and each chat's session.json read whole with fread and parsed by
// nlohmann.
static void BM_Read5000ChatFilesNlohmann(benchmark::State& state) {
  Project& p = project_of_5000_chats();
  const auto chats = session_dir(*p.data, p.folder.string(), "2f0c6a3e-9b1d-4c52-8f6e-000000000000")->parent_path();
  for (auto _ : state) {
    if (bench::read_chat_files_nlohmann(chats) != 5000) state.SkipWithError("chats missing");
  }
  state.SetItemsProcessed(state.iterations() * 5000);
}
BENCHMARK(BM_Read5000ChatFilesNlohmann)->Unit(benchmark::kMillisecond)->UseRealTime();

LUMO_COMPARE("BM_ListSessions5000", "BM_Read5000ChatFilesNlohmann");

static void BM_AppendAndFollowTranscript(benchmark::State& state) {
  Project& p = project_of_5000_chats();
  const std::string folder = p.folder.string();
  const std::string sid = "2f0c6a3e-9b1d-4c52-8f6e-000000000007";
  auto since = read_transcript_since(*p.data, folder, sid, 0, 0);
  for (auto _ : state) {
    append_transcript_entry(*p.data, folder, sid,
                            nlohmann::ordered_json{{"kind", "agent"}, {"text", "A reply of a few words."}});
    since = read_transcript_since(*p.data, folder, sid, since.offset, since.gen);
    if (since.rows.size() != 1) state.SkipWithError("the new line was not seen");
  }
}
BENCHMARK(BM_AppendAndFollowTranscript)->Unit(benchmark::kMicrosecond)->UseRealTime();

// A copy of a 5 MB transcript that the plain peers append a line to with a bare write and read
// on from where their last read ended: one open and pread, the line found and parsed by nlohmann.
struct PlainFollowedFile {
  std::filesystem::path path;
  off_t offset = 0;
  std::string line = nlohmann::ordered_json{{"kind", "agent"}, {"text", "A reply of a few words."}}.dump() + "\n";
  std::string buffer = std::string(4096, '\0');

  explicit PlainFollowedFile(const char* name) : path(temp_folder() / name) {
    std::filesystem::copy_file(transcript_of(5 * kMB).path, path, std::filesystem::copy_options::overwrite_existing);
    offset = static_cast<off_t>(std::filesystem::file_size(path));
  }

  bool append() const {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    const bool written = fd >= 0 && ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    if (fd >= 0) ::close(fd);
    return written;
  }

  // False when the appended line was not there.
  bool read_new() {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const ssize_t n = fd >= 0 ? ::pread(fd, buffer.data(), buffer.size(), offset) : -1;
    if (fd >= 0) ::close(fd);
    const void* feed = n > 0 ? std::memchr(buffer.data(), '\n', static_cast<std::size_t>(n)) : nullptr;
    if (!feed) return false;
    const auto size = static_cast<std::size_t>(static_cast<const char*>(feed) - buffer.data());
    benchmark::DoNotOptimize(nlohmann::json::parse(std::string_view(buffer.data(), size)));
    offset += static_cast<off_t>(size + 1);
    return true;
  }
};

// The same line appended with a bare write and read back from where the last read ended.
static void BM_PlainAppendAndRead(benchmark::State& state) {
  PlainFollowedFile file("plain-transcript.jsonl");
  for (auto _ : state) {
    if (!file.append()) state.SkipWithError("append failed");
    if (!file.read_new()) {
      state.SkipWithError("the new line was not seen");
      break;
    }
  }
}
BENCHMARK(BM_PlainAppendAndRead)->Unit(benchmark::kMicrosecond)->UseRealTime();

LUMO_COMPARE("BM_AppendAndFollowTranscript", "BM_PlainAppendAndRead");

// The follower alone: after a line was appended (outside the timing), the chat's transcript read
// on from where the last read ended, beside the appended bytes read back plainly. A live turn's
// view follows its chat this way after every line.
static void BM_FollowTranscriptAfterAppend(benchmark::State& state) {
  Project& p = project_of_5000_chats();
  const std::string folder = p.folder.string();
  const std::string sid = "2f0c6a3e-9b1d-4c52-8f6e-000000000008";
  auto since = read_transcript_since(*p.data, folder, sid, 0, 0);
  for (auto _ : state) {
    state.PauseTiming();
    append_transcript_entry(*p.data, folder, sid,
                            nlohmann::ordered_json{{"kind", "agent"}, {"text", "A reply of a few words."}});
    state.ResumeTiming();
    since = read_transcript_since(*p.data, folder, sid, since.offset, since.gen);
    if (since.rows.size() != 1) state.SkipWithError("the new line was not seen");
  }
}
BENCHMARK(BM_FollowTranscriptAfterAppend)->Iterations(2000)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The same line appended plainly (outside the timing), then read from where the last read ended.
static void BM_PlainReadAfterAppend(benchmark::State& state) {
  PlainFollowedFile file("plain-followed.jsonl");
  for (auto _ : state) {
    state.PauseTiming();
    if (!file.append()) state.SkipWithError("append failed");
    state.ResumeTiming();
    if (!file.read_new()) {
      state.SkipWithError("the new line was not seen");
      break;
    }
  }
}
BENCHMARK(BM_PlainReadAfterAppend)->Iterations(2000)->Unit(benchmark::kMicrosecond)->UseRealTime();

LUMO_COMPARE("BM_FollowTranscriptAfterAppend", "BM_PlainReadAfterAppend", bench::time_at_most(3));

namespace {

// A project of `count` chats of the 5,000-chat project's kind, made once per count.
Project& project_of(int count) {
  static std::map<int, Project> made;
  auto found = made.find(count);
  if (found != made.end()) return found->second;
  Project p;
  p.home = temp_folder() / fmt::format("home-{}", count);
  p.folder = temp_folder() / fmt::format("project-{}", count);
  std::filesystem::create_directories(p.home);
  std::filesystem::create_directories(p.folder);
  p.data = std::make_unique<platform::DataFolder>(p.home, base::Clock::system(), base::Logger::standard());
  for (int i = 0; i < count; ++i) {
    records::Session s;
    s.id = fmt::format("2f0c6a3e-9b1d-4c52-8f6e-{:012}", i);
    s.folder = p.folder.string();
    s.harness = i % 2 ? "claude" : "codex";
    s.title = fmt::format("Fix the flaky test in the parser module, number {}", i);
    s.model = "sonnet";
    s.harness_session_id = fmt::format("a1b2c3d4-{}", i);
    s.prior_agent_ids = {"a1b2c3", "d4e5f6"};
    s.msg_count = 12;
    s.say = "Done: the parser keeps its state between lines now, and the flaky test passes.";
    s.cost_usd = 0.42;
    s.created = 1700000000000 + static_cast<std::uint64_t>(i);
    s.updated = 1700000500000 + static_cast<std::uint64_t>((i * 7919) % 5000);
    s.last_sent = s.updated;
    save_session(*p.data, s.folder, s);
  }
  // Records as old as a user's: the list trusts a record from memory only once its file has
  // stood unchanged for a moment.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  return made.emplace(count, std::move(p)).first->second;
}

std::size_t heap_in_use() {
  return mallinfo2().uordblks;
}

// The plainest holder of the same records: each chat's file read whole with fread and kept as
// its text, by chat id.
std::unordered_map<std::string, std::string> hold_plainly(const std::filesystem::path& chats) {
  std::unordered_map<std::string, std::string> held;
  for (const auto& entry : std::filesystem::directory_iterator(chats)) {
    std::FILE* in = std::fopen((entry.path() / "session.json").c_str(), "rb");
    if (!in) continue;
    std::string text;
    char buffer[8192];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, in)) > 0;)
      text.append(buffer, n);
    std::fclose(in);
    held.emplace(entry.path().filename().string(), std::move(text));
  }
  return held;
}

}  // namespace

// The heap the chat list's cache holds for a project of `range(0)` chats once it has listed them,
// per chat, beside what the plain holder of the same records takes, both measured in this run.
// The time reported is the cache's first listing; the bytes are in the counters and the label.
static void BM_ChatListMemoryPerChat(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  Project& p = project_of(count);
  const std::string folder = p.folder.string();
  const auto chats = session_dir(*p.data, folder, "2f0c6a3e-9b1d-4c52-8f6e-000000000000")->parent_path();
  double ours = 0, plain = 0;
  for (auto _ : state) {
    state.PauseTiming();
    malloc_trim(0);
    const std::size_t before = heap_in_use();
    state.ResumeTiming();
    auto cache = std::make_unique<SessionListCache>(std::chrono::milliseconds(100), nullptr);
    benchmark::DoNotOptimize(*cache->shared_list_json(*p.data, folder));
    state.PauseTiming();
    malloc_trim(0);
    ours = static_cast<double>(heap_in_use() - before) / count;
    cache.reset();
    malloc_trim(0);
    const std::size_t plain_before = heap_in_use();
    auto held = hold_plainly(chats);
    if (held.size() != static_cast<std::size_t>(count)) state.SkipWithError("chats missing");
    plain = static_cast<double>(heap_in_use() - plain_before) / count;
    held.clear();
    state.ResumeTiming();
  }
  const double ratio = ours / plain;
  state.counters["cache_B_per_chat"] = ours;
  state.counters["plain_B_per_chat"] = plain;
  state.counters["ratio"] = ratio;
  state.SetLabel(fmt::format("{:.0f} B per chat, plain {:.0f} B: {:.2f}x", ours, plain, ratio));
  const std::string name = fmt::format("BM_ChatListMemoryPerChat/{}", count);
  bench::report_figure(name, "the plain holder's heap per chat", plain, "B");
  bench::report_figure(name, "the cache's heap per chat", ours, "B", std::nullopt,
                       bench::FigurePeer{name, "the plain holder's heap per chat"});
  bench::report_figure(name, "the cache's heap over the plain holder's", ratio, "x", bench::at_most(1.2));
}
BENCHMARK(BM_ChatListMemoryPerChat)->Arg(500)->Arg(5000)->Arg(50000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace lumo::store
