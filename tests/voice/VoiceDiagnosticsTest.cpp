/*
 * Checks the voice diagnostics log, which appends one JSON object per line to a file under the
 * home folder from a writer thread of its own. Events, user turns and barge-in episodes are pushed
 * into a bounded queue, so a caller sees nothing in the file until the writer has drained it. The
 * tests therefore destroy the log before reading the file back, and hold the writer with
 * promise-blocked jobs where the queue's exact fill matters. Time comes from a fake clock or is
 * passed in as milliseconds, which keeps limits such as 5 s and 15 s exact.
 */
#include "voice/VoiceDiagnostics.h"

#include "CaptureLogger.h"
#include "FakeClock.h"
#include "Matchers.h"
#include "ProcStat.h"
#include "TempDir.h"
#include "platform/DataFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <vector>

namespace lumo::voice {
namespace {

using Json = nlohmann::ordered_json;
using lumo::testing::CaptureLogger;
using lumo::testing::FakeClock;
using lumo::testing::IsOk;
using lumo::testing::TempDir;

// A missing file gives an empty list, as the first read fails. A line that isn't whole JSON makes
// the parse throw, so a torn or interleaved write fails the calling test.
std::vector<Json> diag_records(const std::filesystem::path& path) {
  std::vector<Json> records;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) records.push_back(Json::parse(line));
  return records;
}

std::vector<std::string> diag_events(const std::filesystem::path& path) {
  std::vector<std::string> names;
  for (const Json& record : diag_records(path)) names.push_back(record.value("ev", ""));
  return names;
}

// The threads of this process named "voice-diag".
std::size_t diag_writer_threads() {
  return lumo::testing::threads_named("voice-diag");
}

// The members build on one another in this order, and are destroyed in reverse: the log and its
// writer go first, the temporary folder last. Keep the order when adding members.
class VoiceDiagnosticsTest : public ::testing::Test {
 protected:
  std::filesystem::path file() const { return home / ".lumo" / "voice-diag.jsonl"; }
  // Everything queued is written once the log is gone.
  std::vector<Json> written() {
    // Destroying the log ends its writer, so the read below can't race with it. The optional is
    // empty from here on, and a test must not use *diag after this call.
    diag.reset();
    return diag_records(file());
  }

  TempDir home;
  FakeClock clock{1'700'000'000'123};
  CaptureLogger log;
  platform::DataFolder data{home.path(), clock, log};
  // Held in an optional so that a test can end the log early, and built in place from the data
  // folder.
  std::optional<VoiceDiagnostics> diag{std::in_place, data};
};

TEST_F(VoiceDiagnosticsTest, RecordsCarryTimeNameFieldsAndDrops) {
  struct Row {
    Json fields;
    std::uint64_t dropped;
    std::string line;
  };
  // Fields that bring their own "t" or "ev" replace the values passed in, yet those two keep their
  // place at the front: {"a":1,"t":5,"ev":"other"} is written with t 5 first and a last. Fields
  // that aren't a JSON object are left out whole. The drop count comes last and is omitted at
  // zero.
  const Row rows[] = {
      {Json::object(), 0, R"({"t":9,"ev":"gate"})"},
      {Json{{"open_ms", 12}, {"held", true}}, 0, R"({"t":9,"ev":"gate","open_ms":12,"held":true})"},
      {Json{{"a", 1}, {"t", 5}, {"ev", "other"}}, 0, R"({"t":5,"ev":"other","a":1})"},
      {Json::array({1, 2}), 3, R"({"t":9,"ev":"gate","dropped_lines":3})"},
      {Json("text"), 0, R"({"t":9,"ev":"gate"})"},
      {Json{{"x", "é\n"}}, 1, "{\"t\":9,\"ev\":\"gate\",\"x\":\"é\\n\",\"dropped_lines\":1}"},
      // A text that is not UTF-8 (a device's name, say) is written with U+FFFD rather than lost.
      {Json{{"x", "mic\xff"}}, 0, "{\"t\":9,\"ev\":\"gate\",\"x\":\"mic\xEF\xBF\xBD\"}"},
  };
  for (const Row& row : rows) EXPECT_EQ(voice_diag_json("gate", row.fields, 9, row.dropped), row.line);
}

TEST_F(VoiceDiagnosticsTest, AnEventIsAppendedWithTheClocksTime) {
  // The caller's t of 5 wins over the clock; the second event has none and takes the fake clock's
  // time.
  voice_diag_event(*diag, "conn", Json{{"t", 5}, {"ok", true}});
  voice_diag_event(*diag, "gate", Json{{"n", 1}});
  auto records = written();
  ASSERT_EQ(records.size(), 2U);
  EXPECT_EQ(records[0].dump(), R"({"t":5,"ev":"conn","ok":true})");
  EXPECT_EQ(records[1].dump(), R"({"t":1700000000123,"ev":"gate","n":1})");
}

// The writer starts with the first record and ends, its queue written, when the log goes.
TEST_F(VoiceDiagnosticsTest, TheWriterRunsFromTheFirstRecordToTheEnd) {
  // Building the log starts no thread. The count covers the whole process, so another log with a
  // running writer would disturb it.
  EXPECT_EQ(diag_writer_threads(), 0U);
  voice_diag_event(*diag, "first", Json::object());
  // Once a job runs on it, the writer has its name.
  std::promise<void> running;
  voice_diag_push(*diag, VoiceDiagJob([&] { running.set_value(); }));
  running.get_future().wait();
  EXPECT_EQ(diag_writer_threads(), 1U);
  for (int i = 0; i < 100; ++i) voice_diag_event(*diag, "more", Json::object());
  // The first record and the hundred after it; the job pushed between them writes no line. None
  // may be dropped, so the queue has to take the hundred even when the writer lags.
  EXPECT_EQ(written().size(), 101U);
  EXPECT_EQ(diag_writer_threads(), 0U);
}

TEST_F(VoiceDiagnosticsTest, WithoutAHomeNothingIsWritten) {
  // A data folder without a home gives the log no path, and an event sent to it is quietly ignored
  // rather than failing.
  platform::DataFolder homeless(std::nullopt, clock, log);
  VoiceDiagnostics none(homeless);
  EXPECT_EQ(voice_diag_path(none), std::nullopt);
  voice_diag_event(none, "gate", Json::object());
  EXPECT_EQ(voice_diag_path(*diag), file());
}

// The writer busy with a slow job: a full queue drops records, and the count reaches the next
// record that is made; that record, dropped too, hands it on to the next one queued.
TEST_F(VoiceDiagnosticsTest, AFullQueueDropsAndCountsIntoTheNextRecord) {
  // The jobs capture these promises by reference. They stay valid long enough because written()
  // ends the writer before the test returns.
  std::promise<void> taken;
  std::promise<void> release_first;
  std::promise<void> reached_second;
  std::promise<void> release_second;
  voice_diag_push(*diag, VoiceDiagJob([&] {
    taken.set_value();
    release_first.get_future().wait();
  }));
  // Once the first job is running it no longer takes up a slot, so the queue is empty and the
  // writer is held.
  taken.get_future().wait();
  // This fills all slots but one, and the second blocking job takes the last. Without the exact
  // count the two lost events below might still fit.
  for (std::size_t i = 0; i + 1 < kVoiceDiagQueue; ++i) voice_diag_event(*diag, "fill", Json{{"i", i}});
  voice_diag_push(*diag, VoiceDiagJob([&] {
    reached_second.set_value();
    release_second.get_future().wait();
  }));
  voice_diag_event(*diag, "lost_one", Json::object());
  voice_diag_event(*diag, "lost_two", Json::object());
  release_first.set_value();
  // The second job starts after the fill records queued ahead of it, so the queue is empty again
  // while the writer is held, and the next two events find room.
  reached_second.get_future().wait();
  voice_diag_event(*diag, "third", Json::object());
  voice_diag_event(*diag, "fourth", Json::object());
  release_second.set_value();

  auto records = written();
  // The fill records, one fewer than the queue's size, plus the third and fourth; the two jobs
  // leave no line. The last fill record is thus at index kVoiceDiagQueue - 2, with the same number
  // as its i.
  ASSERT_EQ(records.size(), kVoiceDiagQueue - 1 + 2);
  EXPECT_EQ(records[kVoiceDiagQueue - 2]["i"], kVoiceDiagQueue - 2);
  EXPECT_EQ(records[kVoiceDiagQueue - 1].dump(), R"({"t":1700000000123,"ev":"third","dropped_lines":1})");
  EXPECT_EQ(records[kVoiceDiagQueue].dump(), R"({"t":1700000000123,"ev":"fourth"})");
}

TEST_F(VoiceDiagnosticsTest, AFailingJobLeavesTheWriterRunning) {
  // The writer catches what a job throws, logs its message and goes on with the queue.
  voice_diag_push(*diag, VoiceDiagJob([] { throw std::runtime_error("the job broke"); }));
  voice_diag_push(*diag, VoiceDiagJob([this] {
    // A job may write a record itself, in order with the queued lines.
    ASSERT_THAT(append_voice_diag_line(file(), voice_diag_json("from_job", Json::object(), 1, 0), kVoiceDiagLimit),
                IsOk());
  }));
  voice_diag_event(*diag, "after", Json::object());
  diag.reset();
  EXPECT_EQ(diag_events(file()), (std::vector<std::string>{"from_job", "after"}));
  // Read after the log is gone, when the writer can no longer add lines.
  EXPECT_THAT(log.lines(), ::testing::Contains(::testing::HasSubstr("the job broke")));
}

TEST_F(VoiceDiagnosticsTest, TheFileTurnsOverBeforeItWouldPassTheLimit) {
  const std::filesystem::path folder = home / "logs";
  const std::filesystem::path path = folder / "voice-diag.jsonl";
  const std::filesystem::path older = folder / "voice-diag.1.jsonl";
  struct Row {
    std::uint64_t size;  // of the file before, 0 = none
    std::size_t line;
    bool rotates;
  };
  // The newline counts towards the limit: 2,097,000 + 151 + 1 = 2,097,152 bytes still fits, while
  // a line of 152 makes 2,097,153 and turns the file over first.
  const Row rows[] = {
      {2'097'000, 151, false},
      {2'097'000, 152, true},
      {0, 3'000'000, false},  // an empty file takes any line
      {10, 20, false},
  };
  for (const Row& row : rows) {
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    // These 20 bytes show which file is the older one afterwards: still 20 means no turnover,
    // while a turnover replaces them with the former current file.
    std::ofstream(older) << "previous generation\n";
    if (row.size) std::ofstream(path) << std::string(row.size - 1, 'x') << '\n';
    const std::string line(row.line, 'y');
    ASSERT_THAT(append_voice_diag_line(path, line, kVoiceDiagLimit), IsOk());
    if (row.rotates) {
      EXPECT_EQ(std::filesystem::file_size(older), row.size) << row.line;
      EXPECT_EQ(std::filesystem::file_size(path), row.line + 1);
    } else {
      EXPECT_EQ(std::filesystem::file_size(older), 20U) << row.line;
      EXPECT_EQ(std::filesystem::file_size(path), row.size + row.line + 1) << row.line;
    }
  }
  // The folder is made when missing.
  EXPECT_THAT(append_voice_diag_line(home / "new" / "deep" / "voice-diag.jsonl", "{}", kVoiceDiagLimit), IsOk());
  // Two characters and the newline.
  EXPECT_EQ(std::filesystem::file_size(home / "new" / "deep" / "voice-diag.jsonl"), 3U);
}

TEST_F(VoiceDiagnosticsTest, TurnsReportTheirLength) {
  // An end without a start reports a length of 0, as does the end at 19,000 that lies before its
  // start at 20,000. The pair in between gives 12,500 - 10,000 = 2,500.
  log_user_turn_end(*diag, 5'000);
  log_user_turn_start(*diag, 10'000);
  log_user_turn_end(*diag, 12'500);
  log_user_turn_start(*diag, 20'000);
  log_user_turn_end(*diag, 19'000);  // the clock went back
  std::vector<Json> records = written();
  ASSERT_EQ(records.size(), 5U);
  EXPECT_EQ(records[0]["open_ms"], 0);
  EXPECT_EQ(records[1]["ev"], "user_turn_start");
  EXPECT_EQ(records[1].size(), 2U);
  EXPECT_EQ(records[2]["open_ms"], 2'500);
  EXPECT_EQ(records[4]["open_ms"], 0);
}

// A barge-in episode from the barge-in to its turn's words, step by step.
TEST_F(VoiceDiagnosticsTest, BargeInEpisodesEndWithTheirWords) {
  struct Step {
    enum What { Barge, TurnStart, TurnEnd, Tick, Words };
    Step(What w, std::uint64_t value, std::uint64_t at_ms = 0) : what(w), at_ms_or_count(value), words_at_ms(at_ms) {}
    What what;
    // The step's time, except for Words, where it is the number of words and the time goes in
    // words_at_ms.
    std::uint64_t at_ms_or_count;
    std::uint64_t words_at_ms;  // Words: when the turn's words were counted
  };
  struct Row {
    std::string_view name;
    std::vector<Step> steps;
    std::vector<std::string> barge_words;  // the records' dumps without "t" and "ev"
  };
  // Both limits are inclusive. A turn starting at 6,000 still answers the barge-in at 1,000, one
  // at 6,001 doesn't. After a turn end at 8,000 the tick at 23,000 leaves the episode open, and
  // the one at 23,001 closes it with 0 words, which marks it as a suspected echo. Words during the
  // turn and after it add up, as in 2 + 3 = 5. An episode still open when the log is destroyed
  // writes no barge_words record, so such rows expect an empty list.
  const Row rows[] = {
      {"unanswered for more than 5 s",
       {{Step::Barge, 1000}, {Step::TurnStart, 6001}, {Step::TurnEnd, 7000}, {Step::Tick, 30'000}},
       {}},
      {"ticked away after 5001 ms", {{Step::Barge, 1000}, {Step::Tick, 6001}, {Step::TurnStart, 6002}}, {}},
      {"no words 15,001 ms after the turn",
       {{Step::Barge, 1000}, {Step::TurnStart, 6000}, {Step::TurnEnd, 8000}, {Step::Tick, 23'000},
        {Step::Tick, 23'001}},
       {R"({"id":7,"turn":1,"words":0,"echo_suspect":true})"}},
      {"words after the turn",
       {{Step::Barge, 1000}, {Step::TurnStart, 2000}, {Step::Words, 2}, {Step::TurnEnd, 3000}, {Step::Words, 3}},
       {R"({"id":7,"turn":1,"words":5,"echo_suspect":false})"}},
      // A turn end that brings no words of its own leaves the episode to the 15 s rule, however
      // many words came earlier in the turn.
      {"no words at the turn's end",
       {{Step::Barge, 1000}, {Step::TurnStart, 2000}, {Step::Words, 2, 2500}, {Step::TurnEnd, 3000},
        {Step::Words, 0, 3100}},
       {}},
      {"words at the turn's end after earlier ones",
       {{Step::Barge, 1000}, {Step::TurnStart, 2000}, {Step::Words, 2, 2500}, {Step::TurnEnd, 3000},
        {Step::Words, 0, 3100}, {Step::Words, 1, 3200}},
       {R"({"id":7,"turn":1,"words":3,"echo_suspect":false})"}},
      {"a pending barge-in is forgotten by a word count 5001 ms later",
       {{Step::Barge, 1000}, {Step::Words, 0, 6001}, {Step::Barge, 7000}, {Step::TurnStart, 7100},
        {Step::TurnEnd, 7200}, {Step::Words, 1, 7300}},
       {R"({"id":7,"turn":1,"words":1,"echo_suspect":false})"}},
      {"the next turn starts while the episode counts",
       {{Step::Barge, 1000}, {Step::TurnStart, 2000}, {Step::TurnStart, 4000}, {Step::TurnEnd, 5000},
        {Step::Tick, 60'000}},
       {R"({"id":7,"turn":1,"words":0,"echo_suspect":true})"}},
      {"a second barge-in ends the first",
       {{Step::TurnStart, 500}, {Step::Barge, 1000}, {Step::TurnStart, 2000}, {Step::Words, 1}, {Step::Barge, 2500}},
       {R"({"id":7,"turn":2,"words":1,"echo_suspect":false})"}},
  };
  for (const Row& row : rows) {
    // A home and a log for each row, so the turn numbers restart at 1 and no pending barge-in
    // carries over.
    TempDir row_home;
    platform::DataFolder row_data(row_home.path(), clock, log);
    {
      // The inner scope destroys the log before the file is read below, so its queued records are
      // all there.
      VoiceDiagnostics row_diag(row_data);
      for (const Step& step : row.steps) {
        switch (step.what) {
          case Step::Barge:
            note_barge_in(row_diag, 7, step.at_ms_or_count);
            break;
          case Step::TurnStart:
            log_user_turn_start(row_diag, step.at_ms_or_count);
            break;
          case Step::TurnEnd:
            log_user_turn_end(row_diag, step.at_ms_or_count);
            break;
          case Step::Tick:
            barge_tick(row_diag, step.at_ms_or_count);
            break;
          case Step::Words:
            add_barge_words(row_diag, step.at_ms_or_count, step.words_at_ms);
            break;
        }
      }
    }
    std::vector<std::string> found;
    for (Json record : diag_records(row_home / ".lumo" / "voice-diag.jsonl")) {
      // The turn starts and ends are logged to the same file and are passed over here.
      if (record["ev"] != "barge_words") continue;
      record.erase("t");
      record.erase("ev");
      found.push_back(record.dump());
    }
    EXPECT_EQ(found, row.barge_words) << row.name;
  }
}

}  // namespace
}  // namespace lumo::voice
