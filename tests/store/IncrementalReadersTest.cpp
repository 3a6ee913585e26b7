#include "store/IncrementalReaders.h"

#include "CaptureLogger.h"
#include "FakeClock.h"
#include "SessionFixtures.h"
#include "TempDir.h"
#include "base/Digest.h"
#include "records/TailIndex.h"
#include "store/AgentIndexCache.h"
#include "store/FileFingerprint.h"
#include "store/SessionLineSummaries.h"
#include "store/detail/BlockReader.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <string>

namespace lumo::store {
namespace {

using lumo::testing::TempDir;
using lumo::testing::write_text;
using records::ClaudeMeta;
using records::CodexMeta;
using records::GeminiMeta;
using records::PiMeta;

void append(const std::filesystem::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

template <class Meta>
KeepReading<Meta> always(bool answer) {
  return [answer](const Meta&) { return answer; };
}

// Gemini's records are folded by the harness; the reader itself only needs some folding.
void count_lines(GeminiMeta& meta, std::string_view) {
  ++meta.msg_count;
}

// The summary of every complete line of `text`, folded in one go.
template <class Meta>
Meta fold_text(std::string_view text, void (*fold)(Meta&, std::string_view)) {
  Meta meta;
  for (std::size_t end; (end = text.find('\n')) != std::string_view::npos; text.remove_prefix(end + 1))
    fold(meta, text.substr(0, end + 1));
  return meta;
}

// A Claude Code session of `lines` exchanges, well beyond the reading buffer.
std::string long_claude_session(int lines, char salt = 'a') {
  std::string text;
  for (int i = 0; i < lines; ++i) {
    const std::string words(150, static_cast<char>(salt + i % 20));
    text += R"({"type":")" + std::string(i % 2 ? "assistant" : "user") + R"(","message":{"content":"Step )" +
            std::to_string(i) + " " + words + R"("},"timestamp":"2025-06-01T10:00:00Z"})" + "\n";
  }
  return text;
}

std::string long_pi_session(int messages) {
  std::string text(fixtures::kPi);
  for (int i = 0; i < messages; ++i)
    text += R"({"type":"message","message":{"role":"assistant","content":"reply )" + std::to_string(i) +
            std::string(200, '.') + "\"}}\n";
  return text;
}

class IncrementalReaders : public ::testing::Test {
 protected:
  std::optional<ClaudeMeta> read_claude() { return read_claude_meta_incremental(index, file); }
  records::AgentIndexEntry saved() { return index.get(file.string()).value_or(records::AgentIndexEntry{}); }
  // Bytes read since the last call.
  std::pair<std::uint64_t, std::uint64_t> reads() {
    const SessionReadCounts now = index.read_counts();
    std::pair<std::uint64_t, std::uint64_t> since{now.line_bytes - m_counts.line_bytes,
                                                  now.digest_bytes - m_counts.digest_bytes};
    m_counts = now;
    return since;
  }

  TempDir dir;
  lumo::testing::FakeClock clock;
  lumo::testing::CaptureLogger log;
  AgentIndexCache index{dir / "agent-index.json", clock, log};
  std::filesystem::path file = dir / "session.jsonl";

 private:
  SessionReadCounts m_counts;
};

TEST_F(IncrementalReaders, ReadsAFileOnceAndThenOnlyItsStamp) {
  write_text(file, fixtures::kClaude);
  const auto meta = read_claude();
  ASSERT_TRUE(meta);
  EXPECT_EQ(*meta, fold_text<ClaudeMeta>(fixtures::kClaude, claude_meta_from_lines));
  EXPECT_EQ(meta->msg_count, 5u);

  const auto entry = saved();
  EXPECT_EQ(entry.offset, fixtures::kClaude.size());
  EXPECT_EQ(entry.size, fixtures::kClaude.size());
  EXPECT_EQ(entry.head, base::sha256_hex(fixtures::kClaude));  // one stretch below 4096 bytes
  EXPECT_EQ(entry.tail, entry.head);
  EXPECT_EQ(entry.ver, records::kClaudeMetaVersion);
  EXPECT_EQ(entry.state.get(), records::claude_meta_to_value(*meta));
  reads();

  EXPECT_EQ(read_claude(), meta);
  EXPECT_EQ(reads(), std::make_pair(std::uint64_t{0}, std::uint64_t{0}));
}

TEST_F(IncrementalReaders, AnEmptyFileGivesTheEmptySummary) {
  write_text(file, "");
  EXPECT_EQ(read_codex_meta_incremental(index, file, always<CodexMeta>(true)), CodexMeta{});
  EXPECT_EQ(saved().offset, 0u);
  EXPECT_EQ(saved().head, base::sha256_hex(""));
  EXPECT_EQ(saved().tail, base::sha256_hex(""));
  reads();
  EXPECT_EQ(read_codex_meta_incremental(index, file, always<CodexMeta>(true)), CodexMeta{});
  EXPECT_EQ(reads(), std::make_pair(std::uint64_t{0}, std::uint64_t{0}));
}

TEST_F(IncrementalReaders, ALineBeingWrittenIsFoldedOnceItIsComplete) {
  const std::string partial = R"({"type":"message","message":{"role":"user")";
  write_text(file, std::string(fixtures::kPi) + partial);
  const auto keep = always<PiMeta>(true);
  EXPECT_EQ(read_pi_meta_incremental(index, file, keep)->msg_count, 2u);
  EXPECT_EQ(saved().offset, fixtures::kPi.size());

  // Unchanged: the unfinished line was read to the end of the file at this stamp and holds no
  // line feed, so it is not looked at again until the file changes.
  reads();
  EXPECT_EQ(read_pi_meta_incremental(index, file, keep)->msg_count, 2u);
  EXPECT_EQ(reads().first, 0u);

  append(file, R"(,"content":"Now the tests"}})"
               "\n");
  const auto meta = read_pi_meta_incremental(index, file, keep);
  EXPECT_EQ(meta->msg_count, 3u);
  EXPECT_EQ(saved().offset, std::filesystem::file_size(file));
}

TEST_F(IncrementalReaders, AGrownFileCostsOnlyItsNewLines) {
  std::string text = long_claude_session(200);
  write_text(file, text);
  ASSERT_TRUE(read_claude());
  EXPECT_EQ(reads().first, text.size());

  const std::string more = long_claude_session(6, 'k');
  append(file, more);
  text += more;
  EXPECT_EQ(read_claude(), fold_text<ClaudeMeta>(text, claude_meta_from_lines));
  const auto [lines, digests] = reads();
  EXPECT_EQ(lines, more.size());
  // Two 4096-byte digests to check the fingerprint and one for the new tail.
  EXPECT_EQ(digests, 3 * kFingerprintSpan);
}

// A file large enough to be read ahead, by a thread of its own, is folded line by line as any
// other, also where its lines cross the blocks' edges, and its last line still being written
// waits for its line feed.
TEST_F(IncrementalReaders, AFileReadAheadIsFoldedAsAnyOther) {
  std::string text;
  for (int i = 0; text.size() < detail::kReadAheadFrom; ++i)
    text += R"({"type":")" + std::string(i % 2 ? "assistant" : "user") + R"(","message":{"content":"Step )" +
            std::to_string(i) + " " + std::string(9000 + i % 1000, static_cast<char>('a' + i % 20)) +
            "\"}}\n";
  write_text(file, text + R"({"type":"user","message":{"content":"half)");
  EXPECT_EQ(read_claude(), fold_text<ClaudeMeta>(text, claude_meta_from_lines));
  EXPECT_EQ(saved().offset, text.size());
}

// Real Claude Code session files, kept on the development machine beside the repository and
// never part of it: read through the reader, each gives the summary of its lines folded in one go.
TEST_F(IncrementalReaders, RealClaudeSessionFilesAreFoldedLineByLine) {
  const std::filesystem::path folder =
      std::filesystem::path(__FILE__).parent_path() / "../../../shared/agent-sessions/claude";
  std::error_code error;
  if (!std::filesystem::is_directory(folder, error)) GTEST_SKIP() << "no agent session files here";
  int files = 0;
  for (std::filesystem::recursive_directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    if (!it->is_regular_file(error) || it->path().extension() != ".jsonl") continue;
    const std::string text = lumo::testing::read_text(it->path());
    const auto path = dir / ("real-" + std::to_string(files++) + ".jsonl");
    write_text(path, text);
    EXPECT_EQ(read_claude_meta_incremental(index, path), fold_text<ClaudeMeta>(text, claude_meta_from_lines))
        << it->path();
  }
  EXPECT_GT(files, 0);
}

TEST_F(IncrementalReaders, AFileThatIsNotJustGrownIsReadAgainFromTheStart) {
  const std::string original = long_claude_session(200);
  struct Case {
    const char* change;
    bool read_whole;
  };
  const Case cases[] = {
      {"cut short", true},      {"replaced", true},          {"head rewritten", true},
      {"tail rewritten", true}, {"middle rewritten", false},  // between the two digests: not seen
  };
  for (const auto& c : cases) {
    write_text(file, original);
    AgentIndexCache own(dir / "own-index.json", clock, log);
    ASSERT_TRUE(read_claude_meta_incremental(own, file));
    std::string text = original;
    const std::string change = c.change;
    if (change == "cut short") text.resize(text.size() / 2);
    if (change == "head rewritten") text.replace(text.find("Step 1 "), 7, "Step X ");
    if (change == "tail rewritten") text.replace(text.rfind("Step 199"), 8, "Step XYZ");
    if (change == "middle rewritten") text.replace(text.find("Step 100 "), 9, "Step XYZ ");
    text += long_claude_session(2, 'q');
    if (change == "replaced") {
      // Another file of the same bytes moved over the path: a new identity.
      write_text(dir / "other.jsonl", text);
      std::filesystem::rename(dir / "other.jsonl", file);
    } else {
      write_text(file, text);
    }
    const std::uint64_t before = own.read_counts().line_bytes;
    const auto meta = read_claude_meta_incremental(own, file);
    ASSERT_TRUE(meta) << c.change;
    const std::uint64_t lines = own.read_counts().line_bytes - before;
    if (c.read_whole) {
      EXPECT_EQ(lines, text.size()) << c.change;
      EXPECT_EQ(*meta, fold_text<ClaudeMeta>(text, claude_meta_from_lines)) << c.change;
    } else {
      EXPECT_EQ(lines, text.size() - original.size()) << c.change;
    }
  }
}

TEST_F(IncrementalReaders, AnEntryCountsOnlyWithTheReadersVersion) {
  // A saved entry claiming 99 messages, written as if by an older reader (version 0).
  auto plant = [&](std::string_view text, nlohmann::ordered_json state, std::uint32_t ver = 0) {
    write_text(file, text);
    const auto stamp = *file_size_and_mtime(file);
    records::AgentIndexEntry entry;
    entry.size = stamp.size;
    entry.mtime = stamp.mtime;
    entry.ino = stamp.ino;
    entry.offset = stamp.size;
    entry.head = entry.tail = base::sha256_hex(text);
    entry.state = records::JsonValue(std::move(state));
    entry.ver = ver;
    index.put(file.string(), entry);
  };
  CodexMeta codex;
  codex.msg_count = 99;
  plant(fixtures::kCodex, records::codex_meta_to_value(codex));
  EXPECT_EQ(read_codex_meta_incremental(index, file, always<CodexMeta>(true))->msg_count, 3u);
  EXPECT_EQ(saved().ver, records::kCodexMetaVersion);

  GeminiMeta gemini;
  gemini.msg_count = 99;
  // One written by the current reader is used as it is.
  plant(fixtures::kGemini, records::gemini_meta_to_value(gemini), records::kGeminiMetaVersion);
  reads();
  EXPECT_EQ(read_gemini_meta_incremental(index, file, always<GeminiMeta>(true), count_lines)->msg_count, 99u);
  EXPECT_EQ(reads().first, 0u);
}

TEST_F(IncrementalReaders, ASavedSummaryThatDoesNotReadBackMeansReadingAgainWhole) {
  const std::string text = long_claude_session(100);
  write_text(file, text);
  ASSERT_TRUE(read_claude());
  for (const char* state : {"null", R"({"title":1})"}) {
    auto entry = saved();
    entry.state = records::JsonValue(nlohmann::ordered_json::parse(state));
    index.put(file.string(), entry);
    reads();
    // Resuming behind the saved offset with an empty summary would lose every earlier line.
    EXPECT_EQ(read_claude(), fold_text<ClaudeMeta>(text, claude_meta_from_lines)) << state;
    EXPECT_EQ(reads().first, text.size()) << state;
  }
}

TEST_F(IncrementalReaders, KeepReadingStopsAndResumes) {
  write_text(file, fixtures::kCodex);
  const std::size_t first_line = fixtures::kCodex.find('\n') + 1;
  const auto no = always<CodexMeta>(false);
  const auto yes = always<CodexMeta>(true);

  // A new file: only the first line is folded.
  EXPECT_EQ(read_codex_meta_incremental(index, file, no), CodexMeta{});
  EXPECT_EQ(saved().offset, first_line);
  // Unchanged: asked again, and no means no reading at all.
  reads();
  EXPECT_EQ(read_codex_meta_incremental(index, file, no), CodexMeta{});
  EXPECT_EQ(reads(), std::make_pair(std::uint64_t{0}, std::uint64_t{0}));
  // Yes resumes behind the first line.
  const auto whole = fold_text<CodexMeta>(fixtures::kCodex, codex_meta_from_line);
  EXPECT_EQ(read_codex_meta_incremental(index, file, yes), whole);
  EXPECT_EQ(reads().first, fixtures::kCodex.size() - first_line);

  // Grown, and the caller does not want more: the new stamp is remembered, so the next call
  // does not even check the fingerprint.
  append(file, R"({"type":"response_item","payload":{"type":"message","role":"assistant"}})"
               "\n");
  EXPECT_EQ(read_codex_meta_incremental(index, file, no), whole);
  EXPECT_EQ(reads().first, 0u);
  EXPECT_EQ(saved().size, std::filesystem::file_size(file));
  EXPECT_EQ(read_codex_meta_incremental(index, file, no), whole);
  EXPECT_EQ(reads(), std::make_pair(std::uint64_t{0}, std::uint64_t{0}));
  EXPECT_EQ(read_codex_meta_incremental(index, file, yes)->msg_count, whole.msg_count + 1);
}

TEST_F(IncrementalReaders, LinesThatAreNotUtf8AreReadLossily) {
  const std::string text = "{\"type\":\"user\",\"message\":{\"content\":\"Fix caf\xE9 and na\xC3\"}}\n" +
                           std::string(R"({"type":"assistant","message":{"content":"Done"}})") + "\n";
  write_text(file, text);
  const auto meta = read_claude();
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->msg_count, 2u);
  EXPECT_EQ(meta->first_user, "Fix caf\uFFFD and na\uFFFD");
  EXPECT_EQ(meta->last_agent, "Done");
  EXPECT_EQ(saved().offset, text.size());
}

TEST_F(IncrementalReaders, OnlyRegularFilesAreRead) {
  std::filesystem::create_directory(dir / "folder");
  write_text(dir / "real.jsonl", fixtures::kClaude);
  std::filesystem::create_symlink(dir / "real.jsonl", dir / "link.jsonl");
  for (const char* name : {"folder", "link.jsonl", "missing.jsonl"}) {
    EXPECT_FALSE(read_claude_meta_incremental(index, dir / name)) << name;
    EXPECT_FALSE(index.get((dir / name).string())) << name;
  }
}

TEST_F(IncrementalReaders, ADeletedFileHasNoSummaryAndKeepsItsEntryUntilPruned) {
  write_text(file, fixtures::kGemini);
  ASSERT_TRUE(read_gemini_meta_incremental(index, file, always<GeminiMeta>(true), count_lines));
  std::filesystem::remove(file);
  EXPECT_FALSE(read_gemini_meta_incremental(index, file, always<GeminiMeta>(true), count_lines));
  EXPECT_TRUE(index.get(file.string()));
  EXPECT_EQ(index.prune_agent_index(), 1u);
}

// The file changes while it is read: the reader asks its caller after the first line, which is
// where these changes are made, and has more than one buffer still to read.
TEST_F(IncrementalReaders, ChangesWhileAFileIsRead) {
  const std::string text = long_pi_session(100);
  const auto whole = fold_text<PiMeta>(text, pi_meta_from_line);
  const std::string partial = R"({"type":"message","message":{"role":"user","content":"la)";
  for (const std::string change : {"deleted", "line being written", "replaced"}) {
    write_text(file, text);
    AgentIndexCache index_of_case(dir / (change + ".json"), clock, log);
    bool changed = false;
    const KeepReading<PiMeta> keep = [&](const PiMeta&) {
      if (changed) return true;
      changed = true;
      if (change == "deleted") std::filesystem::remove(file);
      if (change == "line being written") append(file, partial);
      if (change == "replaced") {
        write_text(dir / "new.jsonl", fixtures::kPi);
        std::filesystem::rename(dir / "new.jsonl", file);
      }
      return true;
    };
    // The open file is read to its end: the summary is that of the file as it was.
    EXPECT_EQ(read_pi_meta_incremental(index_of_case, file, keep), whole) << change;
    const auto next = read_pi_meta_incremental(index_of_case, file, keep);
    if (change == "deleted") {
      EXPECT_FALSE(next);
    }
    if (change == "replaced") {
      EXPECT_EQ(next, fold_text<PiMeta>(fixtures::kPi, pi_meta_from_line));
    }
    if (change == "line being written") {
      EXPECT_EQ(next, whole);
      append(file, R"(st one"}})"
                   "\n");
      EXPECT_EQ(read_pi_meta_incremental(index_of_case, file, keep)->msg_count, whole.msg_count + 1);
    }
  }
}

TEST_F(IncrementalReaders, WithoutAnIndexEveryCallReadsTheWholeFile) {
  AgentIndexCache off(std::nullopt, clock, log);
  write_text(file, fixtures::kClaude);
  for (int call = 0; call < 2; ++call)
    EXPECT_EQ(read_claude_meta_incremental(off, file)->msg_count, 5u);
  EXPECT_EQ(off.read_counts().line_bytes, 2 * fixtures::kClaude.size());
}

}  // namespace
}  // namespace lumo::store
