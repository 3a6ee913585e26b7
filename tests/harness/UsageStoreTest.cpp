/*
 * Checks how usage readings of agent accounts are stored, judged and chosen, with files under a
 * temporary home folder and a fake clock. store_usage merges one reading into .lumo/usage.json
 * under a key such as "claude:default", and load_usage_file reads the whole map back. On top of
 * that, usage_limit_until and usage_has_room judge a reading, while read_account_usage picks
 * between the stored one and what the agent's own files hold. The merge test at the end touches no
 * file at all.
 */
#include "harness/accounts/ClaudeUsage.h"
#include "harness/accounts/LastKnownUsage.h"
#include "harness/accounts/UsageStore.h"

#include "CaptureLogger.h"
#include "FakeClock.h"
#include "ListedAccounts.h"
#include "TempDir.h"
#include "platform/DataFolder.h"
#include "store/AgentIndexCache.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>
#include <thread>

namespace lumo::harness {
namespace {

using records::HarnessId;
using records::Usage;
using records::Window;

// Milliseconds since 1970, that is 2023-11-14T22:13:20Z. The fixtures are dated around it:
// 23:13:20 on that day is kNow + 3'600'000.
constexpr std::uint64_t kNow = 1'700'000'000'000;

// The status is left unset, so a test that needs one sets it on the returned reading.
Usage reading(std::uint64_t at, std::optional<Window> five_hour, std::optional<Window> seven_day = {},
              std::string source = "refresh") {
  Usage usage;
  usage.five_hour = five_hour;
  usage.seven_day = seven_day;
  usage.at = at;
  usage.source = std::move(source);
  return usage;
}

// A file stream does not create folders, so the parents are made first. The stream is a temporary
// that closes at the end of its statement, so the text is in the file on return.
void write_file(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// Members are built in the order they are declared, and the later ones take the earlier ones: data
// needs home, clock and log, index needs data, and files needs data, accounts and index.
// Reordering them would hand out objects not yet built. Each test gets a fixture of its own, so no
// stored reading carries over.
class UsageStoreTest : public ::testing::Test {
 protected:
  testing::TempDir home;
  testing::CaptureLogger log;
  testing::FakeClock clock{kNow};
  platform::DataFolder data{home.path(), clock, log};
  testing::ListedAccounts accounts{home.path()};
  store::AgentIndexCache index{data};
  UsageFiles files{data, accounts, index};
};

TEST_F(UsageStoreTest, AStoredReadingIsReplacedOnlyByOneAsNewOrNewer) {
  store_usage(data, HarnessId::Claude, std::nullopt, reading(1000, Window{10, {}}));
  // The store above named no account and this one names "default"; both mean the key
  // "claude:default". Being one millisecond older, this reading is dropped and 10 percent stays.
  store_usage(data, HarnessId::Claude, "default", reading(999, Window{20, {}}));
  EXPECT_EQ(load_usage_file(data).at("claude:default").five_hour->pct, 10);
  // An equal time is new enough: 1000 against 1000 replaces the entry.
  store_usage(data, HarnessId::Claude, "default", reading(1000, Window{30, {}}));
  EXPECT_EQ(load_usage_file(data).at("claude:default").five_hour->pct, 30);
  // Written compactly, one object of readings.
  EXPECT_EQ(read_file(home / ".lumo/usage.json"),
            R"({"claude:default":{"five_hour":{"pct":30.0,"resets_at":null},"seven_day":null,"month":null,)"
            R"("at":1000,"status":null,"source":"refresh"}})");
}

TEST_F(UsageStoreTest, StoresAtTheSameTimeKeepEveryEntry) {
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    // The counter is captured by value because the loop goes on changing it while the thread runs.
    // Each thread stores another account in the same file, so a store that read the map, was
    // overtaken and then wrote it back would lose an entry and leave fewer than eight.
    threads.emplace_back([&, i] {
      store_usage(data, HarnessId::Codex, "account" + std::to_string(i), reading(kNow, Window{double(i), {}}));
    });
  }
  // All threads must be joined before the file is counted, and before the vector goes: destroying
  // a thread that is still joinable terminates the program.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(load_usage_file(data).size(), 8u);
}

TEST_F(UsageStoreTest, AFileThatIsNoUsageMapIsSetAsideBeforeTheNextStore) {
  write_file(home / ".lumo/usage.json", "{\"claude:default\": [1, 2");
  // Loading a broken file gives an empty map and does not fail. The store that follows must still
  // keep the broken text, since it writes a new file under the same name.
  EXPECT_TRUE(load_usage_file(data).empty());
  store_usage(data, HarnessId::Claude, std::nullopt, reading(5, Window{1, {}}));
  EXPECT_EQ(load_usage_file(data).size(), 1u);
  int set_aside = 0;
  for (const auto& entry : std::filesystem::directory_iterator(home / ".lumo")) {
    if (entry.path().filename().string().starts_with("usage.json.bad-")) {
      ++set_aside;
      // The text set aside is the old file byte for byte, so nothing of it is lost.
      EXPECT_EQ(read_file(entry.path()), "{\"claude:default\": [1, 2");
    }
  }
  EXPECT_EQ(set_aside, 1);
  // One line in all, over two loads and one store.
  EXPECT_EQ(log.lines().size(), 1u);
}

TEST_F(UsageStoreTest, LimitCheck) {
  const std::uint64_t hour = 3'600'000;
  struct Case {
    const char* what;
    Usage usage;
    std::optional<std::string> status;
    UsageLimit expected;
  };
  // A window limits the account from 95 percent on, and only while its reset time is known and
  // still ahead: 100 percent with a reset at kNow - 1, or with none, does not count. With the
  // status "rejected" the percentages no longer matter, and of the resets ahead the latest is
  // taken, here 72 hours rather than one.
  const Case cases[] = {
      {"94.9 percent", reading(1, Window{94.9, kNow + hour}), {}, {}},
      {"95 percent", reading(1, Window{95, kNow + hour}), {}, {true, kNow + hour}},
      {"used up, reset passed", reading(1, Window{100, kNow - 1}), {}, {}},
      {"rejected: every window ahead counts", reading(1, Window{10, kNow + hour}, Window{20, kNow + 72 * hour}),
       "rejected", {true, kNow + 72 * hour}},
      {"no reset time", reading(1, Window{100, {}}), {}, {}},
  };
  for (const Case& c : cases) {
    Usage usage = c.usage;
    usage.status = c.status;
    store_usage(data, HarnessId::Claude, "work", usage);
    const UsageLimit limit = usage_limit_until(data, HarnessId::Claude, "work", kNow);
    EXPECT_EQ(limit.limited, c.expected.limited) << c.what;
    // The end time is compared only for a limited account; for the others the case table says
    // nothing about it.
    if (c.expected.limited) {
      EXPECT_EQ(limit.until, c.expected.until) << c.what;
    }
    // Every case stores at the same `at`, so each replaces the one before.
  }
  // No Codex reading was stored in this test, and an account without a reading is not limited.
  EXPECT_FALSE(usage_limit_until(data, HarnessId::Codex, std::nullopt, kNow).limited);
}

// One full window is enough to leave no room, whatever the other holds, and a reading without any
// window has none either. Unlike the limit check, this one needs no reset time, and 99.9 percent
// still counts as room.
TEST_F(UsageStoreTest, RoomCheck) {
  EXPECT_TRUE(usage_has_room(reading(1, Window{99.9, {}}, Window{10, {}})));
  EXPECT_FALSE(usage_has_room(reading(1, Window{10, {}}, Window{100, {}})));
  EXPECT_FALSE(usage_has_room(reading(1, {})));
}

TEST_F(UsageStoreTest, RateLimitLinesOfAClaudeTurnAreStored) {
  note_claude_rate_limit(data, "work",
                         R"({"type":"rate_limit_event","rate_limit_info":{"status":"allowed_warning",)"
                         R"("unifiedWindows":{"five_hour":{"utilization":0.4567,"resetsAt":1700003600},)"
                         R"("seven_day":{"utilization":"high"}}}})");
  Usage stored = load_usage_file(data).at("claude:work");
  // The line gives a fraction and seconds, the store keeps a percentage and milliseconds: 0.4567
  // becomes 45.7, rounded to one decimal, and 1700003600 is multiplied by 1000.
  EXPECT_EQ(stored.five_hour, (Window{45.7, 1'700'003'600'000}));
  // A utilization that is not a number drops its own window only; the rest of the line is kept.
  EXPECT_FALSE(stored.seven_day);
  EXPECT_EQ(stored.status, "allowed_warning");
  EXPECT_EQ(stored.source, "turn");
  // The line carries no time, so the reading gets that of the fake clock.
  EXPECT_EQ(stored.at, kNow);

  // Only a status, another type, or no JSON: nothing is stored.
  note_claude_rate_limit(data, "other", R"({"type":"rate_limit_event","rate_limit_info":{"status":"rejected"}})");
  // The searched word stands here in a text, not in the type, so finding it in the line does not
  // suffice.
  note_claude_rate_limit(data, "other", R"({"type":"assistant","text":"rate_limit_event"})");
  note_claude_rate_limit(data, "other", "rate_limit_event {");
  EXPECT_EQ(load_usage_file(data).size(), 1u);
}

TEST_F(UsageStoreTest, ClaudeCodesCacheAgainstTheStoredReading) {
  write_file(home / ".claude.json",
             R"({"cachedUsageUtilization":{"fetchedAtMs":5000,"utilization":{)"
             R"("five_hour":{"utilization":42.0,"resets_at":"2023-11-14T23:13:20.000+00:00"},)"
             R"("seven_day":{"utilization":"n/a"}}}})");
  // Nothing is stored yet, so the cache is the only source. Its utilization is a percentage
  // already, unlike the fraction in a turn's line, and its reset time is ISO text that must become
  // milliseconds.
  auto cached = read_account_usage(files, HarnessId::Claude, "default");
  ASSERT_TRUE(cached);
  EXPECT_EQ(cached->source, "cache");
  EXPECT_EQ(cached->at, 5000u);
  EXPECT_EQ(cached->five_hour, (Window{42.0, 1'700'003'600'000}));
  EXPECT_FALSE(cached->seven_day);

  // Fetched at the same millisecond as the stored reading: the stored one wins.
  store_usage(data, HarnessId::Claude, "default", reading(5000, Window{7, {}}));
  EXPECT_EQ(read_account_usage(files, HarnessId::Claude, "default")->source, "refresh");

  // An account with a folder of its own reads its own file.
  testing::TempDir work_home;
  accounts.add(HarnessId::Claude, "work").home = work_home.path().string();
  // That folder is empty and nothing is stored for "work", so there is no reading; the default
  // account's cache must not be shown in its place.
  EXPECT_FALSE(read_account_usage(files, HarnessId::Claude, "work"));
}

TEST_F(UsageStoreTest, NoLastKnownUsageForConnectionsOtherAgentsOrUnknownNames) {
  // Both readings are stored first, so the empty results below come from the kind of account and
  // not from a missing entry.
  store_usage(data, HarnessId::Claude, "api", reading(1, Window{1, {}}));
  store_usage(data, HarnessId::OpenCode, "default", reading(1, Window{1, {}}));
  accounts.add(HarnessId::Claude, "api", "api");
  EXPECT_FALSE(read_account_usage(files, HarnessId::Claude, "api"));
  EXPECT_FALSE(read_account_usage(files, HarnessId::OpenCode, "default"));
  EXPECT_FALSE(read_account_usage(files, HarnessId::Claude, "nobody"));
}

TEST_F(UsageStoreTest, CodexReadsItsNewestSessionReadingFiveLevelsDeep) {
  // Builds one session log line. The primary limit spans 300 minutes, which is five hours, and the
  // secondary 10080, which is seven days; the secondary has no reset time.
  auto line = [](const char* stamp, double pct) {
    return std::string(R"({"timestamp":")") + stamp +
           R"(","type":"event_msg","payload":{"type":"token_count","rate_limits":{"primary":{"used_percent":)" +
           std::to_string(pct) + R"(,"window_minutes":300,"resets_at":1700009000},"secondary":{"used_percent":3,)" +
           R"("window_minutes":10080}}}})" + "\n";
  };
  const auto sessions = home / ".codex/sessions";
  // This is the line to be found: the folders 2023, 11, 14, a and b make five levels. The next
  // file is newer but one folder deeper, rollout-0 is an hour older, and notes.json is the newest
  // of all but is no rollout file. A wrong pick shows as 99, 5 or 77 percent.
  write_file(sessions / "2023/11/14/a/b/rollout-1.jsonl", line("2023-11-14T22:00:00.000Z", 12));
  write_file(sessions / "2023/11/14/a/b/c/rollout-deep.jsonl", line("2023-11-14T23:00:00.000Z", 99));
  write_file(sessions / "2023/11/14/rollout-0.jsonl", line("2023-11-14T21:00:00.000Z", 5));
  write_file(sessions / "2023/11/14/notes.json", line("2023-11-14T23:30:00.000Z", 77));

  auto usage = read_account_usage(files, HarnessId::Codex, "default");
  ASSERT_TRUE(usage);
  EXPECT_EQ(usage->source, "log");
  EXPECT_EQ(usage->five_hour, (Window{12, 1'700'009'000'000}));
  EXPECT_EQ(usage->seven_day, (Window{3, std::nullopt}));
  // Reading the sessions also leaves an index file in the data folder.
  EXPECT_TRUE(std::filesystem::exists(home / ".lumo/agent-index.json"));

  // A stored reading at least as new wins.
  store_usage(data, HarnessId::Codex, "default", reading(usage->at, Window{50, {}}));
  EXPECT_EQ(read_account_usage(files, HarnessId::Codex, "default")->five_hour->pct, 50);
}

TEST(ClaudeUsageMerge, TheCacheStandsInWhenItAgreesAndIsRecent) {
  const std::uint64_t start = 10'000'000;
  const Usage fresh = reading(start + 500, Window{41.6, start + 100'000});
  Usage cached = reading(start - 300'000, Window{42.0, start + 90'000}, Window{5, start + 1}, "cache");

  // 42.0 agrees with the fresh 41.6 and is 300 seconds old, so the cache's percentage, reset time
  // and time of reading are taken over. The source stays that of the fresh report.
  Usage merged = merge_claude_usage_cache(fresh, cached, start);
  EXPECT_EQ(merged.five_hour, (Window{42.0, start + 90'000}));
  EXPECT_FALSE(merged.seven_day);  // the fresh report had no weekly window
  EXPECT_EQ(merged.at, start - 300'000);
  EXPECT_EQ(merged.source, "refresh");

  Usage disagrees = cached;
  // 43.0 is too far from 41.6, so the fresh report comes back unchanged.
  disagrees.five_hour->pct = 43.0;
  EXPECT_EQ(merge_claude_usage_cache(fresh, disagrees, start), fresh);
  Usage stale = cached;
  // Eleven minutes before the start is too old, while the five minutes above were accepted.
  stale.at = start - 660'000;
  EXPECT_EQ(merge_claude_usage_cache(fresh, stale, start), fresh);
  EXPECT_EQ(merge_claude_usage_cache(fresh, std::nullopt, start), fresh);
  // Without a reset time of its own the cache keeps the report's.
  Usage no_reset = cached;
  no_reset.five_hour->resets_at.reset();
  EXPECT_EQ(merge_claude_usage_cache(fresh, no_reset, start).five_hour, (Window{42.0, start + 100'000}));
}

}  // namespace
}  // namespace lumo::harness
