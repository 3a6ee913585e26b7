// The parts' usage events reach the application's one queue through its one interface, cleaned
// as the queue keeps them, and nothing is queued with analytics switched off.
#include "app/QueueAnalytics.h"

#include "../harness/AcpTestSupport.h"
#include "../platform/TurnTestSupport.h"
#include "CaptureLogger.h"
#include "FakeClock.h"
#include "Matchers.h"
#include "TempDir.h"
#include "backend/AnalyticsQueue.h"
#include "platform/DataFolder.h"
#include "platform/WindowFailure.h"
#include "workspace/ArchiveMergedSettings.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <future>
#include <string>
#include <vector>

namespace lumo::app {
namespace {

using OrderedJson = nlohmann::ordered_json;

// Runs parts of the program against one real AnalyticsQueue on a temporary data folder and reads
// back the events it holds. Each part is handed `analytics.recorder`, so its reports pass through
// AppAnalytics into `queue`, and `queued()` turns them into text lines for comparison. The first
// test moves time only through the shared fake clock, which both the window-error limit and the
// chat claims depend on. It then switches analytics off and repeats most of its reports. The
// second test runs a whole protocol agent turn and checks the single event that it leaves.
class QueueAnalyticsTest : public ::testing::Test {
 protected:
  // The queued events as "name props".
  std::vector<std::string> queued() const {
    std::vector<std::string> lines;
    // The properties are compared as text, so the order of their keys counts too; this is why the
    // tests build them as ordered JSON.
    for (const backend::AnalyticsEvent& event : queue.queued()) lines.push_back(event.name + " " + event.props);
    return lines;
  }
  void switch_off() { (void)queue.set_analytics_enabled(false); }

  // A claim on a chat whose turn never ends: after the claim timeout the new turn takes it over.
  void take_over_a_busy_chat() {
    // These are all local, so a second call starts with a registry that knows nothing of chat "a"
    // and can block on it again. Each object is built from earlier ones, so the order of the
    // declarations matters.
    testing::FakeAgentProcesses processes{clock};
    platform::NoKeptClaudeProcesses kept;
    platform::NoFinishedTurnRecords finished;
    platform::TurnRegistry turns{clock, log, processes, kept};
    platform::RequestQueue requests{turns, clock};
    platform::TurnClaims claims{turns, requests, clock, analytics.recorder, finished};
    // Held by name to the end of the function: the second claim has to find the chat still taken.
    platform::TurnClaim old_turn = claims.claim_chat_turn("a", platform::kClaimTimeout);
    // The claim blocks until the fake clock has passed the timeout, and only this thread moves
    // that clock, so the claim needs a thread of its own.
    auto taking = std::async(std::launch::async, [&] { return claims.claim_chat_turn("a", platform::kClaimTimeout); });
    // Each pass gives the other thread a real millisecond, then adds a fake minute. The take-over
    // is expected to report 3600000 ms, which is 60 such steps.
    while (taking.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready)
      clock.advance(std::chrono::minutes(1));
    (void)taking.get();
  }

  // Members are built in the order of their declaration: `data` needs the clock, log and folder,
  // `queue` needs `data` and `sender`, and `analytics` needs `queue`.
  testing::FakeClock clock;
  testing::CaptureLogger log;
  testing::TempDir home;
  platform::DataFolder data{home.path(), clock, log};
  backend::NoAnalyticsSender sender;
  backend::AnalyticsQueue queue{data, sender};
  AppAnalytics analytics{queue};
};

TEST_F(QueueAnalyticsTest, EachPartsEventsReachTheQueueCleaned) {
  // A window that would not open: one error a minute for the same command.
  platform::WindowFailures windows(log, clock, home.path(), analytics.recorder);
  windows.report_window_open_failed("open Settings", "no display");
  // The clock hasn't moved since the first report, so this one adds no event.
  windows.report_window_open_failed("open Settings", "no display");
  // The running turns: a chat taken over after the claim timeout.
  take_over_a_busy_chat();
  // The turns: a limit shown, the set-up waited out, an event whose properties are no object.
  analytics.recorder.track_shown("limit_wait", OrderedJson{{"harness", "codex"}});
  analytics.recorder.track_stall("workspace", "setup", 900000, OrderedJson{{"recovered", true}});
  analytics.recorder.track_event("chat_steer", OrderedJson::object());
  analytics.recorder.track_error("agent", "resume_refused", false, OrderedJson{{"harness", "claude"}});
  // The agents and the workspaces.
  analytics.recorder.track_action("agent_action", "installed", OrderedJson{{"harness", "codex"}});
  ASSERT_TRUE(workspace::archive_merged_all_set(data, &analytics.recorder, true));
  // The order is checked as well. The window's command arrives as "other" and its "no display"
  // message not at all.
  EXPECT_EQ(queued(), (std::vector<std::string>{
                          R"(error {"area":"window","code":"open_failed","fatal":false,"cmd":"other"})",
                          R"(stall {"area":"agent","what":"claim_takeover","after_ms":3600000,"recovered":true})",
                          R"(shown {"what":"limit_wait","harness":"codex"})",
                          R"(stall {"area":"workspace","what":"setup","after_ms":900000,"recovered":true})",
                          "chat_steer {}",
                          R"(error {"area":"agent","code":"resume_refused","fatal":false,"harness":"claude"})",
                          R"(agent_action {"harness":"codex","action":"installed"})",
                          R"(setting_changed {"key":"archive_merged_all","value":true})",
                      }));

  // Eight events are still queued here, so the empty queue expected at the end also shows that
  // switching off drops what was waiting.
  switch_off();
  // With more than a minute gone, the limit on repeated window errors can't be what keeps the next
  // report out.
  clock.advance(std::chrono::minutes(2));
  windows.report_window_open_failed("open Settings", "no display");
  take_over_a_busy_chat();
  analytics.recorder.track_shown("limit_wait", OrderedJson{{"harness", "codex"}});
  analytics.recorder.track_action("agent_action", "installed", OrderedJson::object());
  ASSERT_TRUE(workspace::archive_merged_all_set(data, &analytics.recorder, false));
  EXPECT_TRUE(queued().empty());
}

TEST_F(QueueAnalyticsTest, AProtocolAgentsRefusedModelIsQueuedAsAnError) {
  harness::acp::OnceRegister once;
  harness::acp::PlainProgramStart programs;
  harness::acp::NoAcpRunningTurns no_turns;
  // The system clock, not the fixture's: nothing in this test advances the fake one, so a wait
  // measured on it would never run out.
  harness::acp::OpencodeFirstStarts first_starts{base::Clock::system()};
  const harness::acp::AcpServices services{
      base::Clock::system(), log, analytics.recorder, once, programs, no_turns, first_starts};
  harness::acp::testing::FakeAgent agent;
  harness::acp::AcpTurnInputs inputs;
  inputs.harness = records::HarnessId::Codex;
  inputs.folder = agent.work.string();
  inputs.prompt = "Do the thing.";
  inputs.options.model = "gpt-9";
  inputs.options.chat_key = "k";
  // The agent offers "auto" as its only model, while the turn asks for "gpt-9".
  const OrderedJson model = {{"id", "model"},
                             {"category", "model"},
                             {"currentValue", "auto"},
                             {"type", "select"},
                             {"options", {{{"value", "auto"}, {"name", "Auto"}}}}};
  // A new session lists that option, and setting it is answered with a JSON-RPC error, -32602
  // (invalid params).
  const OrderedJson scenario = {
      {"new", {{"configOptions", OrderedJson::array({model})}}},
      {"set_config",
       {{"model", {{"error", {{"code", -32602}, {"message", "Invalid params"}, {"data", {{"message", "no"}}}}}}}}}};
  inputs.command = agent.command(scenario);
  ASSERT_FALSE(harness::acp::acp_turn_task(services, inputs));
  // Comparing the whole list proves that the refusal is reported once, with neither the model's
  // name nor the agent's error text in the event.
  EXPECT_EQ(queued(), std::vector<std::string>{
                          R"(error {"area":"agent","code":"model_refused","fatal":false,"harness":"codex"})"});
}

}  // namespace
}  // namespace lumo::app
