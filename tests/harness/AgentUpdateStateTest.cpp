/*
 * Checks the files under .lumo/cache that remember automatic updates: one JSON state with a record
 * for each agent, and a marker and a log for each agent. The tests write through the same
 * functions that later read, then compare the exact text, so key order and line endings count. A
 * marker stands for an update still under way, and recovery turns one that was left behind into a
 * failed record. Each test that touches the disk has its own temporary home, so no state passes
 * between tests.
 */
#include "harness/updates/AgentUpdateState.h"

#include "CaptureLogger.h"
#include "FakeClock.h"
#include "TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace lumo::harness {
namespace {

using records::HarnessId;
using testing::CaptureLogger;
using testing::FakeClock;
using testing::TempDir;

TEST(AgentUpdateState, PathsNeedAHome) {
  AgentUpdateFiles none(std::nullopt);
  EXPECT_FALSE(none.state_path());
  EXPECT_FALSE(none.marker_path(HarnessId::Pi));
  AgentUpdateFiles files(std::filesystem::path("/home/me"));
  EXPECT_EQ(files.state_path(), std::filesystem::path("/home/me/.lumo/cache/agent-updates.json"));
  EXPECT_EQ(files.marker_path(HarnessId::OpenCode), std::filesystem::path("/home/me/.lumo/cache/agent-update-opencode.running"));
  EXPECT_EQ(files.log_path(HarnessId::Claude), std::filesystem::path("/home/me/.lumo/cache/agent-update-claude.log"));
}

TEST(AgentUpdateState, RecordsKeepTheirOrderAndOtherAgents) {
  TempDir home;
  FakeClock clock;
  CaptureLogger log;
  AgentUpdateFiles files(home.path());
  EXPECT_EQ(read_agent_update_state(files, clock, log), nlohmann::ordered_json::object());

  // The text expected below shows the order of the values: from, to, now, at, ok, how and error.
  // An empty now or error is written as null, not left out.
  AgentUpdateRecord pi{"1.9.1", "1.9.2", std::nullopt, 5, false, "npm", "npm error E404", false};
  AgentUpdateRecord codex{"0.172.0", "0.173.0", "0.173.0", 6, true, "npm", std::nullopt, false};
  record_agent_update(files, HarnessId::Pi, pi, clock, log);
  record_agent_update(files, HarnessId::Codex, codex, clock, log);
  // Only the time changes, so the second write for pi shows that a record is replaced where it
  // stands: pi stays ahead of codex, with at 7 instead of 5.
  pi.at = 7;
  record_agent_update(files, HarnessId::Pi, pi, clock, log);

  auto state = read_agent_update_state(files, clock, log);
  EXPECT_EQ(state.dump(),
            R"({"pi":{"from":"1.9.1","to":"1.9.2","now":null,"at":7,"ok":false,"how":"npm","error":"npm error E404","log":true},)"
            R"("codex":{"from":"0.172.0","to":"0.173.0","now":"0.173.0","at":6,"ok":true,"how":"npm","error":null,"log":true}})");
}

TEST(AgentUpdateState, BrokenStateReadsEmptyAndIsSetAside) {
  TempDir home;
  FakeClock clock;
  CaptureLogger log;
  AgentUpdateFiles files(home.path());
  std::filesystem::create_directories(files.state_path()->parent_path());
  // The array is never closed, so the text doesn't parse.
  testing::write_text(*files.state_path(), "[1, 2");
  EXPECT_EQ(read_agent_update_state(files, clock, log), nlohmann::ordered_json::object());
  record_agent_update(files, HarnessId::Claude, AgentUpdateRecord{"1.0.0", "1.0.1", std::nullopt, 1, false}, clock, log);
  EXPECT_EQ(read_agent_update_state(files, clock, log).size(), 1u);
  // The broken text was kept aside, not written over.
  auto names = testing::list_names(home / ".lumo" / "cache");
  EXPECT_TRUE(std::any_of(names.begin(), names.end(), [](const std::string& n) { return n.starts_with("agent-updates.json.bad-"); }));
}

TEST(AgentUpdateState, CutOffUpdatesBecomeFailedRecords) {
  TempDir home;
  // A fixed start time lets the record and the log line be compared exactly.
  FakeClock clock(1'700'000'000'000);
  CaptureLogger log;
  AgentUpdateFiles files(home.path());
  // The 99 is the marker's own time. The recovered record below carries the clock's 1700000000000
  // instead, the moment the cut-off was found.
  auto marker = write_update_marker(files, HarnessId::Codex, "0.172.0", "0.173.0", "npm", 99, clock, log);
  ASSERT_TRUE(marker.has_value());
  EXPECT_EQ(testing::read_text(*marker), R"({"from":"0.172.0","to":"0.173.0","how":"npm","at":99})");
  // Codex has a log, so recovery adds a line to it. Pi has none, and recovery must not create one.
  testing::write_text(*files.log_path(HarnessId::Codex), "Lumo: automatic update of Codex\r\n");
  // A marker that can't be read still counts as a cut-off update, with from and how null.
  testing::write_text(*files.marker_path(HarnessId::Pi), "not json");

  auto found = recover_cut_off_updates(files, clock, log);
  EXPECT_EQ(found, (std::vector<HarnessId>{HarnessId::Codex, HarnessId::Pi}));
  EXPECT_FALSE(std::filesystem::exists(*marker));
  EXPECT_FALSE(std::filesystem::exists(*files.marker_path(HarnessId::Pi)));
  EXPECT_EQ(testing::read_text(*files.log_path(HarnessId::Codex)),
            "Lumo: automatic update of Codex\r\nLumo: cut off: Lumo ended before the update finished (found when Lumo "
            "started again, at 1700000000000 unix ms)\r\n");
  EXPECT_FALSE(std::filesystem::exists(*files.log_path(HarnessId::Pi)));
  auto state = read_agent_update_state(files, clock, log);
  EXPECT_EQ(state["codex"].dump(),
            R"({"from":"0.172.0","to":"0.173.0","now":null,"at":1700000000000,"ok":false,"how":"npm",)"
            R"("error":"Lumo ended before the update finished","interrupted":true,"log":true})");
  EXPECT_EQ(state["pi"]["from"], nullptr);
  EXPECT_EQ(state["pi"]["how"], nullptr);
  EXPECT_EQ(log.lines().front(),
            "[lumo] codex: an automatic update was running when Lumo ended "
            R"(({"from":"0.172.0","to":"0.173.0","how":"npm","at":99}))"
            " \u2014 kept as failed");
  EXPECT_EQ(log.lines().back(), "[lumo] pi: an automatic update was running when Lumo ended ({}) \u2014 kept as failed");
  // The first recovery removed both markers, so a second one finds nothing to report.
  EXPECT_TRUE(recover_cut_off_updates(files, clock, log).empty());
}

}  // namespace
}  // namespace lumo::harness
