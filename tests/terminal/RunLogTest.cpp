/*
 * Checks the two ways a run's log is read: a watcher that sends its bytes as base64 events and
 * goes on following the file, and a single read of its end. The tests write the log themselves, so
 * no run is started. The watcher and the test meet in the file and in RunEvents, so whatever is
 * written after the watch began must be waited for.
 */
#include "terminal/RunLog.h"

#include "CaptureLogger.h"
#include "RunEvents.h"
#include "TempDir.h"
#include "base/Base64.h"
#include "base/Clock.h"
#include "platform/DataFolder.h"
#include "terminal/RunRecords.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace lumo::terminal {
namespace {

namespace fs = std::filesystem;
using lumo::testing::CaptureLogger;
using lumo::testing::RunEvent;
using lumo::testing::RunEvents;
using lumo::testing::TempDir;
using lumo::testing::write_text;

// Bytes that tell their positions apart, so a page cut at the wrong place shows.
std::string numbered_bytes(std::size_t size) {
  // Steps of 7 go through the whole alphabet before repeating, and i / 251 shifts the pattern by
  // one letter every 251 bytes. Byte 0 is 'a' and byte 1 'h'; byte 251 is 'q', where the plain
  // pattern would give 'p'.
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  return bytes;
}

class RunLogTest : public ::testing::Test {
 protected:
  fs::path log_path() { return *run_log_path(data, "chat-1"); }
  std::string decoded(const nlohmann::json& event) {
    return base::base64_decode(event["data"].get<std::string>()).value_or("<not base64>");
  }

  // The order counts: data is built from the home path and the log, so both must be declared
  // before it.
  TempDir home;
  CaptureLogger log;
  platform::DataFolder data{home.path(), base::Clock::system(), log};
  RunEvents events;
};

TEST_F(RunLogTest, ThePumpSendsPagesAndStartsAgainAfterTheLogShrank) {
  // More than one page and no more than two, so the first send has one full page and a rest.
  const std::string bytes = numbered_bytes(600'000);
  write_text(log_path(), bytes);
  auto watcher = RunLogWatcher::watch_run_log(data, events, "chat-1", 0, true);
  ASSERT_TRUE(watcher);
  // What was there before the watch is sent at once, one page at a time.
  auto sent = events.data();
  // No wait here: the pages already in the file must have been sent by the time watch_run_log
  // returns.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0]["sid"], "chat-1");
  EXPECT_EQ(sent[0]["reset"], true);
  EXPECT_EQ(decoded(sent[0]), bytes.substr(0, kRunDataPageBytes));
  EXPECT_EQ(sent[1]["reset"], false);
  EXPECT_EQ(decoded(sent[1]), bytes.substr(kRunDataPageBytes));
  EXPECT_EQ(watcher->offset(), 600'000u);

  // Appended output follows as it is written.
  std::ofstream(log_path(), std::ios::app) << "more";
  ASSERT_TRUE(events.wait_until([](const std::vector<RunEvent>& all) { return all.size() >= 3; }));
  EXPECT_EQ(decoded(events.data()[2]), "more");
  EXPECT_EQ(events.data()[2]["reset"], false);

  // Emptied and written again from outside: sent again from its first byte, marked.
  write_text(log_path(), "fresh");
  // The new text has 5 bytes, far below the 600,004 already sent, which is how the log counts as
  // shrunk. The wait looks at the newest event for the complete text.
  ASSERT_TRUE(events.wait_until([&](const std::vector<RunEvent>& all) {
    return !all.empty() && all.back().payload["data"] == base::base64_encode("fresh");
  }));
  EXPECT_EQ(events.data().back()["reset"], true);
}

TEST_F(RunLogTest, ATakenOverRunIsFollowedFromWhereItsLogStood) {
  write_text(log_path(), "old output\n");
  // "old output\n" is 11 bytes long, so the watch begins exactly at the log's end and has nothing
  // to send yet.
  auto watcher = RunLogWatcher::watch_run_log(data, events, "chat-1", 11, false);
  ASSERT_TRUE(watcher);
  EXPECT_TRUE(events.events().empty());
  std::ofstream(log_path(), std::ios::app) << "new\n";
  ASSERT_TRUE(events.wait_until([](const std::vector<RunEvent>& all) { return !all.empty(); }));
  EXPECT_EQ(decoded(events.data()[0]), "new\n");
  EXPECT_EQ(events.data()[0]["reset"], false);
  // An id that would lead out of the runs folder gives no watcher at all.
  EXPECT_EQ(RunLogWatcher::watch_run_log(data, events, "../chat-1", 0, true), nullptr);
}

TEST_F(RunLogTest, RunLogGivesTheEndOfOwnLogsOnly) {
  const std::string bytes = numbered_bytes(1'000'000);
  write_text(log_path(), bytes);
  EXPECT_EQ(run_log(data, "chat-1"), base::base64_encode(bytes.substr(1'000'000 - kRunLogTailBytes)));
  write_text(*run_log_path(data, "short"), "$ npm run dev\nready\n");
  EXPECT_EQ(run_log(data, "short"), base::base64_encode("$ npm run dev\nready\n"));
  // A missing log and a refused id both read as empty text, not as an error.
  EXPECT_EQ(run_log(data, "missing"), "");
  EXPECT_EQ(run_log(data, "../chat-1"), "");
  // A link in the runs folder is not followed, whatever it points at.
  TempDir elsewhere;
  write_text(elsewhere / "secret", "not a log");
  fs::create_symlink(elsewhere / "secret", *run_log_path(data, "linked"));
  EXPECT_EQ(run_log(data, "linked"), "");
  fs::create_directories(*run_log_path(data, "folder"));
  EXPECT_EQ(run_log(data, "folder"), "");
}

}  // namespace
}  // namespace lumo::terminal
