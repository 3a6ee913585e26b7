// Connecting Antigravity from inside Lumo with the fake adapter: the windows hear that it waits and
// how it ended, the account's limit is lifted, the agent is probed again and announced, and its
// models refreshed; a quit ends a sign-in that waits for the user.
#include "harness/registry/AntigravityConnect.h"

#include "CaptureLogger.h"
#include "DetectTestSupport.h"
#include "Eventually.h"
#include "StatusCacheTestSupport.h"
#include "TempDir.h"
#include "base/Runtime.h"
#include "harness/accounts/AccountLimits.h"
#include "harness/accounts/AccountRecords.h"
#include "harness/accounts/AccountStore.h"
#include "harness/registry/AntigravityAdapter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <thread>

namespace lumo::harness {
namespace {

using namespace detect_test;

class AntigravityConnectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(folder);
    std::filesystem::create_symlink(std::filesystem::path(LUMO_FAKES_DIR) / "agents" / "fake-agy-adapter.py",
                                    folder / AdapterPlatform::native().program);
    cache.scan_agent_statuses();
    mark_account_limited_until(store, store, HarnessId::Gemini, "default", 9'000'000'000'000);
  }
  void TearDown() override { runtime.shutdown(); }

  // The connect events, once the last one says how the sign-in ended.
  std::vector<nlohmann::ordered_json> connect_events() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      std::vector<nlohmann::ordered_json> found;
      {
        std::lock_guard guard(sink.mutex);
        for (const auto& [event, payload] : sink.events)
          if (event == kAntigravityConnectEvent) found.push_back(payload);
      }
      if (!found.empty() && found.back()["state"] != "waiting") return found;
      std::this_thread::yield();
    }
    return {};
  }

  lumo::testing::TempDir home;
  lumo::testing::CaptureLogger log;
  std::filesystem::path folder = adapter_versions_folder(home.path()) / "1.3.0";
  std::vector<std::string> opened;
  ScriptedProbes probes;
  AccountStore store{AccountStoreOptions{.home = home.path()}, base::Clock::system(), log};
  Updating updates;
  RecordingModels models;
  RecordingAgentAnalytics analytics;
  RecordingSink sink;
  AgentStatusCache cache{{probes, store, updates, models, analytics, sink, base::Clock::system(), log}};
  base::Runtime runtime{base::RuntimeOptions{}, log, base::Clock::system()};
  // The test's home and no known release.
  class System final : public AntigravitySystem {
   public:
    explicit System(AntigravityConnectTest& test) : m_test(test) {}
    platform::ProgramContext programs() const override {
      return detect_context(m_test.home.path(), {}, {}, base::Clock::system(), m_test.log);
    }
    AdapterRelease release() override { return {}; }

   private:
    AntigravityConnectTest& m_test;
  };
  System system{*this};
  AntigravityConnect connect{
      {.sign_in = {.home = home.path(),
                   .open_url = [this](const std::string& url) { opened.push_back(url); }},
       .system = system,
       .accounts = store,
       .statuses = cache,
       .events = sink,
       .runtime = runtime,
       .log = log}};
};

TEST_F(AntigravityConnectTest, ASignInThatWorksLiftsTheLimitAndAnnouncesTheAgent) {
  probes.of(HarnessId::Gemini).auth.kind = "subscription";
  connect.antigravity_connect();
  const auto events = connect_events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].dump(), R"({"state":"waiting"})");
  EXPECT_EQ(events[1].dump(), R"({"state":"done"})");
  EXPECT_EQ(opened.size(), 1u);
  EXPECT_EQ(store.find_account(HarnessId::Gemini, "default")->state, "ok");
  bool announced = false;
  {
    std::lock_guard guard(sink.mutex);
    for (const auto& [event, payload] : sink.events)
      announced = announced || (event == "lumo://agents" && payload["id"] == "gemini" && payload["login"] == true);
  }
  EXPECT_TRUE(announced);
  EXPECT_EQ(models.passes, (std::vector<std::pair<HarnessId, std::string>>{{HarnessId::Gemini, "default"}}));
}

// A refused sign-in: the windows hear "failed" with its error, and the agent is announced (with
// its models refreshed) only when the re-probe finds it changed: here signed in meanwhile.
TEST_F(AntigravityConnectTest, ARefusedSignInAnnouncesOnlyAChangedAgent) {
  struct Case {
    const char* name;
    bool signed_in_meanwhile;
    bool announced;
  };
  for (const Case& c : {Case{"unchanged", false, false}, Case{"signed in meanwhile", true, true}}) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard guard(sink.mutex);
      sink.events.clear();
    }
    models.passes.clear();
    put_text(folder / "mode", "denied");
    if (c.signed_in_meanwhile) probes.of(HarnessId::Gemini).auth.kind = "subscription";
    connect.antigravity_connect();
    const auto events = connect_events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1]["state"], "failed");
    EXPECT_FALSE(events[1]["error"].get<std::string>().empty());
    bool announced = false;
    bool login = true;
    {
      std::lock_guard guard(sink.mutex);
      for (const auto& [event, payload] : sink.events) {
        if (event != "lumo://agents") continue;
        announced = true;
        login = login && payload["login"] == true;
      }
    }
    EXPECT_EQ(announced, c.announced);
    EXPECT_TRUE(login);
    EXPECT_EQ(models.passes.size(), c.announced ? 1u : 0u);
    EXPECT_EQ(store.find_account(HarnessId::Gemini, "default")->state, "limited");
  }
}

// "Sign in" clicked as the windows hear of a failure starts a new sign-in, whose end they hear: it
// never joins the one that has just ended.
TEST_F(AntigravityConnectTest, ASignInAskedForAsTheLastOneFailsStartsAnother) {
  put_text(folder / "mode", "denied");
  std::future<void> again;
  sink.heard = [&](std::string_view event, const nlohmann::ordered_json& payload) {
    if (event != kAntigravityConnectEvent || payload["state"] != "failed" || again.valid()) return;
    // The user's click, made while the failure is being told; given a moment to land before
    // the telling ends.
    again = std::async(std::launch::async, [&] { connect.antigravity_connect(); });
    (void)again.wait_for(std::chrono::seconds(1));
  };
  connect.antigravity_connect();
  const auto ended = [&] {
    std::lock_guard guard(sink.mutex);
    return std::count_if(sink.events.begin(), sink.events.end(), [](const auto& heard) {
      return heard.first == kAntigravityConnectEvent && heard.second["state"] == "failed";
    });
  };
  EXPECT_TRUE(lumo::testing::eventually([&] { return ended() == 2; })) << "sign-ins ended: " << ended();
  if (again.valid()) again.wait();
  sink.heard = nullptr;
}

// A quit while the sign-in waits for the user in the browser ends it at once, as failed.
TEST_F(AntigravityConnectTest, AQuitEndsASignInThatWaitsForTheUser) {
  put_text(folder / "mode", "silent");
  connect.antigravity_connect();
  while (!std::filesystem::exists(folder / "no-browser")) std::this_thread::yield();
  connect.stop();
  const auto events = connect_events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()["state"], "failed");
  EXPECT_EQ(events.back()["error"], "Timed out waiting for the Google sign-in.");
  EXPECT_EQ(store.find_account(HarnessId::Gemini, "default")->state, "limited");
}

}  // namespace
}  // namespace lumo::harness
