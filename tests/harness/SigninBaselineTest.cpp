/*
 * Checks what SigninBaseline does when told that an agent's files changed: whether it probes the
 * agent again and whether it announces a change. A fingerprint has two halves, the program on disk
 * and the sign-in text. The set-up scans the agents and records a baseline, then a test moves one
 * half, reports the change and reads the effect from the log, the probe count and the recorded
 * events. The last tests cover a report without a baseline, the order of agents after a resume,
 * and the table that compares fingerprints.
 */
#include "harness/registry/SigninBaseline.h"

#include "DetectTestSupport.h"
#include "StatusCacheTestSupport.h"
#include "harness/accounts/ResumeFromSleep.h"

#include "FakeClock.h"

#include <gtest/gtest.h>

namespace lumo::harness {
namespace {

using namespace detect_test;

// Codex has a subscription account "work" with its own folder and an API connection "api".
class WorkAccounts final : public AccountLookup {
 public:
  platform::EnvPairs account_agent_env(std::string_view, std::optional<std::string_view>) const override { return {}; }
  std::vector<records::Account> harness_accounts(HarnessId id) const override {
    // Each agent has a "default" subscription account, so a scan and a baseline have one account
    // per agent besides Codex's extra ones.
    std::vector<records::Account> list{account(id, "default", "subscription")};
    if (id == HarnessId::Codex) {
      list.push_back(account(id, "work", "subscription"));
      list.push_back(account(id, "api", "api"));
    }
    return list;
  }
  std::optional<records::Account> find_account(HarnessId, std::string_view) const override { return std::nullopt; }
  std::optional<std::filesystem::path> harness_home_dir(HarnessId, std::string_view name) const override {
    // The account's name is the last part of the path, which is how the sign-in callback below
    // finds it again. Nothing needs to exist there.
    return std::filesystem::path("/accounts") / name;
  }

 private:
  static records::Account account(HarnessId id, std::string name, std::string kind) {
    records::Account a;
    a.harness = std::string(records::harness_id_text(id));
    a.name = std::move(name);
    a.kind = std::move(kind);
    return a;
  }
};

class SigninBaselineTest : public ::testing::Test {
 protected:
  lumo::testing::TempDir home;
  lumo::testing::TempDir bin;
  lumo::testing::CaptureLogger log;
  lumo::testing::FakeClock clock;
  ScriptedProbes probes;
  WorkAccounts accounts;
  Updating updates;
  RecordingModels models;
  RecordingAgentAnalytics analytics;
  RecordingSink sink;
  // The cache is given the probes and recorders declared above, so they must come first and
  // outlive it.
  AgentStatusCache cache{{probes, accounts, updates, models, analytics, sink, clock, log}};
  // The sign-in text of each agent and account, as the tests want it reported. It is declared
  // before the baseline, whose callback reads it.
  std::map<std::pair<HarnessId, std::string>, std::string> signins;
  std::vector<std::optional<std::filesystem::path>> asked_folders;
  // The agents' folder `bin` and the temp home, looked up anew at each ask.
  struct Lookups final : platform::ProgramLookups {
    SigninBaselineTest& fixture;
    explicit Lookups(SigninBaselineTest& f) : fixture(f) {}
    platform::ProgramContext program_context() const override {
      return detect_test::detect_context(fixture.home.path(), {fixture.bin.path()}, {}, fixture.clock, fixture.log);
    }
  } lookups{*this};
  SigninBaseline baseline{{cache, accounts, lookups,
                           [this](HarnessId id, const std::optional<std::filesystem::path>& folder) {
                             asked_folders.push_back(folder);
                             // No folder means the agent's own one, the default account;
                             // "/accounts/work" gives "work".
                             std::string account = folder ? folder->filename().string() : "default";
                             // Looking up an account with no entry adds one with empty text, so
                             // accounts start out with an empty sign-in.
                             return signins[{id, account}];
                           },
                           log}};

  void SetUp() override {
    // The program must exist before the scan and the baseline, so that both see Codex as
    // installed.
    lumo::testing::make_executable(bin / "codex", "#!/bin/sh\necho codex 1\n");
    cache.scan_agent_statuses();
    baseline.record_signin_baseline();
    // Taken last, so that new_lines() leaves out what the scan and the baseline logged.
    log_start = log.lines().size();
  }
  std::vector<std::string> new_lines() const {
    auto lines = log.lines();
    return {lines.begin() + static_cast<std::ptrdiff_t>(log_start), lines.end()};
  }
  std::size_t log_start = 0;
};

TEST_F(SigninBaselineTest, TheProgramIsItsPathSizeAndLastWrite) {
  // The start-up baseline asked every agent's own folders and Codex's "work" folder, never "api"'s.
  EXPECT_EQ(std::count(asked_folders.begin(), asked_folders.end(), std::nullopt), 6);
  EXPECT_EQ(std::count(asked_folders.begin(), asked_folders.end(), std::filesystem::path("/accounts/work")), 1);
  EXPECT_EQ(std::count(asked_folders.begin(), asked_folders.end(), std::filesystem::path("/accounts/api")), 0);
  EXPECT_EQ(program_fingerprint(std::nullopt), "none");
  // A path with no file behind it gives zeros for size and time, which keeps it distinct from
  // "none", where no program was found at all.
  EXPECT_EQ(program_fingerprint(bin / "missing"), (bin / "missing").string() + ":0:0");
  SigninFingerprint codex = baseline.signin_fingerprint(HarnessId::Codex, "default");
  std::string size = std::to_string(std::filesystem::file_size(bin / "codex"));
  // The last part is the time of the last write. It differs from run to run, so only its first
  // digit is compared.
  EXPECT_TRUE(codex.program.starts_with((bin / "codex").string() + ":" + size + ":1")) << codex.program;
  EXPECT_EQ(baseline.signin_fingerprint(HarnessId::Claude, "default").program, "none");
  // A named account has an empty program half; the program is tracked under "default".
  EXPECT_EQ(baseline.signin_fingerprint(HarnessId::Codex, "work").program, "");
}

TEST_F(SigninBaselineTest, NothingHappensWhenNeitherProgramNorSignInMoved) {
  baseline.on_agent_files_changed(HarnessId::Codex, std::nullopt);
  baseline.on_agent_files_changed(HarnessId::Codex, "work");
  EXPECT_TRUE(new_lines().empty());
  EXPECT_TRUE(sink.events.empty());
  // These six are the scan in the set-up, one for each agent.
  EXPECT_EQ(probes.detections, 6);
}

TEST_F(SigninBaselineTest, AMovedProgramIsRecheckedAndTheRecheckDecides) {
  // The new script has another length, so the fingerprint moves through its size even if both
  // writes got the same time.
  lumo::testing::make_executable(bin / "codex", "#!/bin/sh\necho codex 2 and more\n");
  baseline.on_agent_files_changed(HarnessId::Codex, std::nullopt);
  EXPECT_EQ(new_lines(), std::vector<std::string>{"[lumo] agent codex (default): command moved → re-check"});
  EXPECT_EQ(probes.detections, 7);
  // The probes are scripted and still report the old version, so the re-check finds the status
  // unchanged and nothing is announced.
  EXPECT_TRUE(sink.events.empty());

  lumo::testing::make_executable(bin / "codex", "#!/bin/sh\necho codex 3\n");
  // Now the probe's answer differs as well, which makes the re-check announce the change. The
  // sign-in stayed, so login is false and no models are fetched.
  probes.of(HarnessId::Codex).version = "3";
  baseline.on_agent_files_changed(HarnessId::Codex, std::nullopt);
  ASSERT_EQ(sink.events.size(), 1u);
  EXPECT_EQ(sink.events[0].second["login"], false);
  EXPECT_TRUE(models.passes.empty());
}

TEST_F(SigninBaselineTest, AChangedSignInIsAlwaysAnnouncedWithItsModels) {
  // Only the sign-in moves here. The probed version stays 1.0.0, yet the change must be announced
  // with login=true, since the status alone wouldn't show it.
  signins[{HarnessId::Codex, "default"}] = "ChatGPT a@b";
  baseline.on_agent_files_changed(HarnessId::Codex, std::nullopt);
  signins[{HarnessId::Codex, "work"}] = "ChatGPT w@b";
  baseline.on_agent_files_changed(HarnessId::Codex, "work");
  EXPECT_EQ(new_lines(), (std::vector<std::string>{
                             "[lumo] agent codex (default): sign-in moved → re-check",
                             "[lumo] agent codex (default) changed: installed=true auth=none version=1.0.0 login=true",
                             "[lumo] agent codex (work): sign-in moved → re-check",
                             "[lumo] agent codex (work) changed: installed=true auth=none version=1.0.0 login=true",
                         }));
  // Six detections come from the set-up and one from the default account's re-check.
  EXPECT_EQ(probes.detections, 7);  // the named account is not probed
  ASSERT_EQ(sink.events.size(), 2u);
  EXPECT_EQ(sink.events[1].second["account"], "work");
  // The order of the model passes isn't part of the check, so they are sorted before comparing.
  std::sort(models.passes.begin(), models.passes.end());
  EXPECT_EQ(models.passes, (std::vector<std::pair<HarnessId, std::string>>{{HarnessId::Codex, "default"},
                                                                             {HarnessId::Codex, "work"}}));
}

TEST_F(SigninBaselineTest, AReportBeforeTheBaselineCountsAsASignInChange) {
  SigninBaseline fresh{{cache, accounts, lookups,
                        [](HarnessId, const std::optional<std::filesystem::path>&) { return std::string(); }, log}};
  // This baseline was never recorded, so there is nothing to compare with. The first report counts
  // as a moved sign-in even though the sign-in text is empty.
  fresh.on_agent_files_changed(HarnessId::Pi, std::nullopt);
  EXPECT_EQ(new_lines().front(), "[lumo] agent pi (default): sign-in moved → re-check");
  EXPECT_EQ(sink.events.size(), 1u);
}

TEST_F(SigninBaselineTest, TheResumeLooksAtTheSixAgentsInOrder) {
  // A new sign-in for every agent makes each one send an event, so the order of events shows the
  // order in which the agents were looked at.
  for (HarnessId id : records::kHarnessIds)
    signins[{id, "default"}] = "new";
  NoResumeVoice no_voice;
  // The baseline itself receives the reports here, one for each agent, without an account name.
  refresh_after_resume(no_voice, baseline, "resume", log);
  std::vector<std::string> ids;
  for (const auto& [event, payload] : sink.events)
    ids.push_back(payload["id"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"claude", "codex", "gemini", "opencode", "cursor", "pi"}));
}

TEST(SigninFingerprintTest, StoringReportsWhatDiffers) {
  SigninTable table;
  // An empty table has no earlier entry, so both halves count as changed.
  FingerprintChange first = store_signin_fingerprint(table, HarnessId::Pi, "default", {"p", "s"});
  EXPECT_TRUE(first.program_changed && first.signin_changed);
  FingerprintChange program = store_signin_fingerprint(table, HarnessId::Pi, "default", {"q", "s"});
  EXPECT_TRUE(program.program_changed);
  EXPECT_FALSE(program.signin_changed);
  // Storing also replaces the entry: this is compared with "q" from the call before. Had the table
  // kept "p", the program would be reported as changed again.
  FingerprintChange same = store_signin_fingerprint(table, HarnessId::Pi, "default", {"q", "s"});
  EXPECT_FALSE(same.program_changed || same.signin_changed);
}

}  // namespace
}  // namespace lumo::harness
