/*
 * Runs background model refreshes against real catalogs whose agent probe is faked, and checks the
 * events, log lines and cache file that come out. The fixture is itself the source the catalogs
 * ask, so a request goes from the refreshes through the catalogs into a probe that blocks on a
 * gate. A test holds the gate shut to pile up requests, then opens it and waits for idle before it
 * reads the probe count or the events. The flags that steer the fakes are changed only before a
 * request or after such a wait.
 */
#include "harness/models/ModelRefresh.h"

#include "CaptureLogger.h"
#include "FakeClock.h"
#include "TempDir.h"
#include "backend/HttpClient.h"
#include "base/Runtime.h"
#include "harness/accounts/AccountEnv.h"
#include "harness/models/ClaudeVersions.h"
#include "harness/models/ContextWindowTable.h"
#include "harness/models/ModelCatalogs.h"
#include "platform/DataFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace lumo::harness {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;
using records::HarnessId;

// Events arrive from background work while the test thread may read, so both sides take the mutex.
// Payloads are parsed on arrival, which lets tests compare fields instead of text.
class RefreshEventSink final : public store::EventSink {
 public:
  void broadcast(std::string_view event, std::string payload) override {
    std::lock_guard lock(m_mutex);
    m_events.emplace_back(std::string(event), Json::parse(payload));
  }
  // Returns a copy made under the lock, so a test can index it freely; call again to see later
  // events.
  std::vector<std::pair<std::string, Json>> events() const {
    std::lock_guard lock(m_mutex);
    return m_events;
  }

 private:
  mutable std::mutex m_mutex;
  std::vector<std::pair<std::string, Json>> m_events;
};

// The unit is the largest one in which the value is at least 1, and the fraction keeps its digits:
// 2500ms reads "2.5s", while 1'000'001ns keeps its last nanosecond as "1.000001ms". Zero stays in
// ns.
TEST(ModelRefresh, ElapsedTexts) {
  EXPECT_EQ(format_elapsed(2500ms), "2.5s");
  EXPECT_EQ(format_elapsed(350ms), "350ms");
  EXPECT_EQ(format_elapsed(12us), "12µs");
  EXPECT_EQ(format_elapsed(800ns), "800ns");
  EXPECT_EQ(format_elapsed(0ns), "0ns");
  EXPECT_EQ(format_elapsed(1'000'001ns), "1.000001ms");
}

class ModelRefreshTest : public ::testing::Test, public ModelCatalogSources {
 protected:
  PublicModelLimits public_limits() override { return {}; }
  std::optional<std::string> api_key(const records::Account& account) override { return account.credential; }
  bool agent_update_running(HarnessId) override { return false; }
  // Each probe waits for the gate to open.
  Result<Json> acp_probe_models(HarnessId, std::string_view, const platform::EnvPairs&) override {
    // The count goes up under the gate's mutex before the wait, so wait_for_probe can see a probe
    // that is still blocked.
    std::unique_lock lock(m_gate_mutex);
    ++probes;
    m_probe_started.notify_all();
    m_gate_cv.wait(lock, [&] { return gate_open; });
    if (fail) return Error("exit status: 1 {\"message\":\"boom\"}");
    return Json::parse(R"([{"id": "m", "category": "model", "currentValue": "a", "options": [{"value": "a"}]}])");
  }
  // Every agent is installed while `installed` says so; a build's error reads "readable: <text>".
  class Status final : public ModelRefreshStatus {
   public:
    explicit Status(const ModelRefreshTest& test) : m_test(test) {}
    std::optional<std::string> models_unavailable_hint(HarnessId, std::string_view) const override {
      return std::nullopt;
    }
    // Reads the fixture's flag at call time, so a test can switch it between two refreshes.
    std::optional<bool> cached_installed(HarnessId) const override { return m_test.installed; }
    std::string readable_error(std::string_view text) const override {
      return "readable: " + std::string(text);
    }

   private:
    const ModelRefreshTest& m_test;
  };
  ModelRefreshServices refresh_services() {
    return ModelRefreshServices{catalogs, accounts, sink, clock, log, status};
  }
  // The gate stays open afterwards, so later probes pass straight through.
  void open_gate() {
    std::lock_guard lock(m_gate_mutex);
    gate_open = true;
    m_gate_cv.notify_all();
  }
  void wait_for_probe(int count) {
    std::unique_lock lock(m_gate_mutex);
    ASSERT_TRUE(m_probe_started.wait_for(lock, 60s, [&] { return probes >= count; }));
  }

  // Members are built in this order and destroyed in reverse: the folder outlives what is kept in
  // it, and the refreshes go first, before the catalogs, sink and gate they use.
  testing::TempDir home;
  testing::FakeClock clock;
  testing::CaptureLogger log;
  platform::DataFolder data{home.path(), clock, log};
  NoAccounts accounts{home.path()};
  ContextWindowTable windows{data, accounts};
  ClaudeCliVersion version{clock, [] { return std::optional<std::string>(); }};
  base::Runtime runtime{base::RuntimeOptions{}, log, base::Clock::system()};
  std::unique_ptr<backend::HttpClient> http = std::move(*backend::HttpClient::create(runtime, log));
  RefreshEventSink sink;
  bool installed = true;
  bool fail = false;
  bool gate_open = false;
  int probes = 0;
  std::mutex m_gate_mutex;
  std::condition_variable m_gate_cv;
  std::condition_variable m_probe_started;
  ModelCatalogs catalogs{{data, accounts, windows, version, *http, {}, *this}};
  Status status{*this};
  ModelRefreshes refreshes{refresh_services()};
};

TEST_F(ModelRefreshTest, RequestsDuringAPassCostExactlyOneMore) {
  refreshes.refresh_models_in_background(HarnessId::Codex, "default");
  // Without this wait the three requests below could arrive before the first pass has begun.
  wait_for_probe(1);
  for (int i = 0; i < 3; ++i)
    refreshes.refresh_models_in_background(HarnessId::Codex, "default");
  open_gate();
  ASSERT_TRUE(refreshes.wait_idle(60s));
  // One probe for the blocked pass and one for all three later requests; each pass sends a loading
  // event and a result, hence four events.
  EXPECT_EQ(probes, 2);
  const auto events = sink.events();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].second, Json::parse(R"({"harness":"codex","account":"default","loading":true,"catalog":null})"));
  EXPECT_EQ(events[1].second["catalog"]["models"][0]["id"], "a");
  EXPECT_TRUE(events[1].second["error"].is_null());
}

TEST_F(ModelRefreshTest, NotInstalledAndFailedBuildsStillSendBothEvents) {
  installed = false;
  refreshes.refresh_models_in_background(HarnessId::Codex, "default");
  ASSERT_TRUE(refreshes.wait_idle(60s));
  // An agent that is not installed is never probed, so the shut gate cannot block this pass.
  EXPECT_EQ(probes, 0);
  auto events = sink.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_FALSE(events[0].second["loading"].get<bool>());
  EXPECT_EQ(events[1].second,
            Json::parse(R"({"harness":"codex","account":"default","loading":false,"catalog":null,"error":null})"));
  EXPECT_THAT(log.lines().back(), ::testing::StartsWith("[lumo] models for codex (default) after a sign-in change: 0 in "));

  installed = true;
  fail = true;
  open_gate();
  refreshes.refresh_models_in_background(HarnessId::Pi, "default");
  ASSERT_TRUE(refreshes.wait_idle(60s));
  events = sink.events();
  ASSERT_EQ(events.size(), 4u);
  // The event carries the readable wording, while the log keeps the raw error text.
  EXPECT_EQ(events[3].second["error"], "readable: exit status: 1 {\"message\":\"boom\"}");
  EXPECT_THAT(log.lines(), ::testing::Contains("[lumo] models for pi (default): exit status: 1 {\"message\":\"boom\"}"));
  EXPECT_FALSE(std::filesystem::exists(home / ".lumo/cache/models-pi-default.json"));
}

}  // namespace
}  // namespace lumo::harness
