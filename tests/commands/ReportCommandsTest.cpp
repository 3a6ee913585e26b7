// The report commands through the registry, against the fake of Lumo's server: which files a
// report may carry and how they travel, the record and the context as the server receives them,
// signed-in and signed-out sends, and the picture of a real X window.
#include "commands/ReportCommands.h"

#include "../backend/BackendFixture.h"
#include "CommandFixture.h"
#include "MemoryVaultStore.h"
#include "XDesktop.h"
#include "backend/AccessToken.h"
#include "backend/AnalyticsQueue.h"
#include "backend/Backend.h"
#include "backend/ReportFiles.h"
#include "backend/ReportPicture.h"
#include "backend/ReportRecord.h"
#include "base/Base64.h"
#include "harness/accounts/AccountEnv.h"
#include "harness/registry/AgentDetection.h"
#include "harness/registry/AgentStatusCache.h"
#include "platform/SystemInfo.h"
#include "platform/SystemKind.h"
#include "platform/Vault.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace lumo::commands {
namespace {

namespace fs = std::filesystem;
using RJson = nlohmann::ordered_json;
using testing::Reply;

constexpr std::uint64_t kTenMiB = 10'485'760;

// Claude Code installed and signed in with a subscription, Codex absent but with a stale sign-in
// kind; the scans are counted.
class CountedProbes final : public harness::AgentProbes {
 public:
  records::HarnessStatus detect_harness(records::HarnessId id) const override {
    records::HarnessStatus status = records::harness_status_for(id);
    if (id == records::HarnessId::Claude) {
      status.installed = true;
      status.version = "2.1.4";
      status.auth.kind = "subscription";
    } else {
      status.auth.kind = "api_key";
    }
    return status;
  }
  std::vector<records::HarnessStatus> detect_all() override {
    ++scans;
    std::vector<records::HarnessStatus> all;
    for (records::HarnessId id : records::kHarnessIds) all.push_back(detect_harness(id));
    return all;
  }
  harness::HarnessProbe version_probe(records::HarnessId) const override { return {}; }
  std::atomic<int> scans{0};
};

class ReportCommandsTest : public testing::CommandFixture {
 protected:
  void SetUp() override {
    CommandFixture::SetUp();
    add_report_commands(*registry);
    stand_ins.analytics_queue = &queue;
    stand_ins.agent_statuses = &statuses;
  }
  void TearDown() override {
    if (backend) backend->http().close();
    CommandFixture::TearDown();
    backend.reset();
  }

  // The fake answers POST /v1/reports with `replies`, one after another; the client points at it.
  void serve(const RJson& replies, bool signed_in) {
    RJson scenario = RJson::parse(testing::read_text(backend::FakeBackend::scenario("signed-in")));
    scenario["routes"]["POST /v1/reports"] = replies.is_array() ? replies : RJson::array({replies});
    fs::path path = home / "scenario.json";
    testing::write_text(path, scenario.dump());
    ASSERT_TRUE(fake.start(path)) << fake.error;
    auto made = backend::Backend::create(app, app, runtime, clock, log, vault, data,
                                         backend::BackendOptions{.api_base = fake.base(), .app_version = "0.4.178",
                                                                 .platform = "linux"});
    ASSERT_TRUE(made.has_value()) << made.error().message();
    backend = std::move(*made);
    stand_ins.backend_client = backend.get();
    if (signed_in) {
      ASSERT_TRUE(vault.vault_set(backend::kRefreshTokenName, backend::kStoredRefreshToken).has_value());
      ASSERT_TRUE(data.write_config_value("lumo_account", RJson{{"email", "ada@example.com"}}).has_value());
    }
  }

  // A file of `size` bytes in the temp home, added to the report the way the form adds a pick.
  std::string picked_file(const std::string& name, std::uint64_t size, char fill = 'x') {
    fs::path path = home / "files" / name;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << std::string(static_cast<std::size_t>(size), fill);
    pick(path.string());
    return path.string();
  }
  void pick(const std::string& path) {
    Reply added = call("report_files_add", RJson{{"paths", {path}}}.dump());
    ASSERT_TRUE(added.ok) << added.body;
  }
  Reply send(const RJson& form) { return call("report_send", RJson{{"form", form}}.dump()); }
  nlohmann::json reports_received() const { return fake.requests_to("POST", "/v1/reports"); }
  // The body of the report the fake received `n`-th, members in the order they came.
  RJson report_body(std::size_t n) const {
    return RJson::parse(reports_received().at(n)["body"].get<std::string>());
  }
  std::vector<std::string> events() const {
    std::vector<std::string> lines;
    for (const backend::AnalyticsEvent& event : queue.queued()) lines.push_back(event.name + " " + event.props);
    return lines;
  }

  backend::NoAnalyticsSender sender;
  backend::AnalyticsQueue queue{data, sender};
  CountedProbes probes;
  harness::NoAccounts no_accounts;
  harness::NoAgentUpdates no_updates;
  harness::NoModelRefresh no_models;
  platform::NoAnalytics no_agent_analytics;
  testing::stand_in::DroppedEvents no_events;
  harness::AgentStatusCache statuses{
      {probes, no_accounts, no_updates, no_models, no_agent_analytics, no_events, clock, log}};
  testing::MemoryVaultStore vault_store;
  platform::Vault vault{vault_store, home / "vault", clock, log};
  backend::RecordingApp app;
  backend::FakeBackend fake;
  std::unique_ptr<backend::Backend> backend;
};

TEST_F(ReportCommandsTest, AttachmentLimitsStopTheSendAtTheFirstFileThatFails) {
  ASSERT_NO_FATAL_FAILURE(serve(RJson{{"json", {{"id", 41}}}}, false));
  struct Row {
    const char* what;
    std::function<std::vector<std::string>()> files;
    std::string error;  // empty: sent
  };
  const std::vector<Row> rows = {
      {"eleven paths, none read",
       [&] { return std::vector<std::string>(11, (home / "nowhere.txt").string()); },
       "At most 10 files — remove some."},
      {"exactly 10 MiB", [&] { return std::vector<std::string>{picked_file("exact.bin", kTenMiB)}; }, ""},
      {"10 MiB and a byte",
       [&] { return std::vector<std::string>{picked_file("big.bin", kTenMiB + 1)}; },
       "big.bin is over 10 MB — remove it, or send a smaller one."},
      {"two of 10 MiB, then a third",
       [&] {
         return std::vector<std::string>{picked_file("one.bin", kTenMiB), picked_file("two.bin", kTenMiB),
                                         picked_file("three.txt", 1)};
       },
       "The files are over 20 MB together — remove some."},
      {"a folder, even an empty one",
       [&] {
         fs::create_directories(home / "files/shots");
         pick((home / "files/shots").string());
         return std::vector<std::string>{(home / "files/shots").string()};
       },
       "shots is a folder — add the files in it instead (or a .zip)."},
      {"an empty file",
       [&] { return std::vector<std::string>{picked_file("empty.log", 0)}; },
       "empty.log is empty — remove it."},
      {"a file gone since it was picked",
       [&] {
         std::string path = picked_file("gone.txt", 3);
         fs::remove(path);
         return std::vector<std::string>{path};
       },
       "gone.txt isn't there any more — remove it."},
      {"a file the user never added",
       [&] {
         fs::create_directories(home / ".ssh");
         testing::write_text(home / ".ssh/id_ed25519", "PRIVATE KEY");
         return std::vector<std::string>{(home / ".ssh/id_ed25519").string()};
       },
       "id_ed25519 wasn't added to this report — add it again."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Reply reply = send(RJson{{"description", "It broke"}, {"files", row.files()}});
    if (row.error.empty()) {
      ASSERT_TRUE(reply.ok) << reply.body;
      EXPECT_EQ(reply.body, "41");
    } else {
      EXPECT_FALSE(reply.ok);
      EXPECT_EQ(reply.body, row.error);
    }
  }
  // Only the one that passed reached the backend. Looked at once, at the end: the backend's list
  // holds its 13 MB body, which a sanitized build takes seconds to parse.
  const nlohmann::json received = reports_received();
  ASSERT_EQ(received.size(), 1u);
  const RJson files = RJson::parse(received[0]["body"].get<std::string>())["files"];
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0]["name"], "exact.bin");
  EXPECT_EQ(files[0]["data"].get<std::string>().size(), (kTenMiB + 2) / 3 * 4);
  // Every attempt is counted, sent or not.
  const std::vector<std::string> tracked = events();
  EXPECT_EQ(std::count(tracked.begin(), tracked.end(), std::string(R"(report {"via":"settings","action":"sent"})")), 1);
  EXPECT_EQ(tracked.size(), rows.size());
}

TEST(ReportMimeTest, TypeComesFromTheLastDotOfThePath) {
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"a.png", "image/png"},       {"SHOT.PNG", "image/png"},          {"a.jpg", "image/jpeg"},
      {"a.JPEG", "image/jpeg"},     {"a.gif", "image/gif"},             {"a.webp", "image/webp"},
      {"a.heic", "image/heic"},     {"a.pdf", "application/pdf"},       {"a.txt", "text/plain"},
      {"app.log", "text/plain"},    {"notes.md", "text/markdown"},      {"a.json", "application/json"},
      {"clip.mov", "video/quicktime"}, {"Makefile", "application/octet-stream"},
      {"odd.", "application/octet-stream"}, {"a.tar.gz", "application/octet-stream"},
      {"/srv/v1.png/notes", "application/octet-stream"}, {"a.svg", "application/octet-stream"},
  };
  for (const auto& [path, mime] : rows) EXPECT_EQ(backend::mime_for_extension(path), mime) << path;
}

TEST_F(ReportCommandsTest, SignedOutReportGoesWithoutTokenAndCarriesTheFormAndFile) {
  ASSERT_NO_FATAL_FAILURE(serve(RJson{{"json", {{"id", 7}}}}, false));
  const std::string shot = picked_file("Shot.PNG", 5, 'p');
  RJson form = {{"files", {shot, 12}},
                {"chat", "  "},
                {"errors", " 12-01 09:00 server: boom \n"},
                {"error", {{"title", "Failed"}, {"nested", {{"a", RJson::array({1, 2})}}}}},
                {"source", "  "},
                {"email", "  ada@example.com "},
                {"description", "  The hub froze.  "},
                {"kind", " request "},
                {"from", "palette"},
                {"secret_extra", "not sent"}};
  Reply reply = send(form);
  ASSERT_TRUE(reply.ok) << reply.body;
  EXPECT_EQ(reply.body, "7");

  const nlohmann::json received = reports_received();
  ASSERT_EQ(received.size(), 1u);
  const RJson body = report_body(0);
  EXPECT_FALSE(received[0]["headers"].contains("Authorization"));
  EXPECT_FALSE(received[0]["headers"].contains("authorization"));
  std::vector<std::string> keys;
  for (const auto& [key, value] : body.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"kind", "description", "email", "source", "context", "error", "errors",
                                            "chat", "files"}));
  EXPECT_EQ(body["kind"], "request");
  EXPECT_EQ(body["description"], "The hub froze.");
  EXPECT_EQ(body["email"], "ada@example.com");
  EXPECT_EQ(body["source"], "settings");
  EXPECT_EQ(body["error"], form["error"]);
  EXPECT_EQ(body["errors"], "12-01 09:00 server: boom");
  EXPECT_TRUE(body["chat"].is_null());
  EXPECT_EQ(body["files"], (RJson::array({{{"name", "Shot.PNG"}, {"mime", "image/png"},
                                           {"data", base::base64_encode("ppppp")}}})));
  EXPECT_EQ(body["context"]["signed_in"], false);
  EXPECT_EQ(events(), (std::vector<std::string>{R"(request {"via":"palette","action":"sent"})"}));
}

TEST(ReportRecordTest, MissingOrMalformedMembersTakeTheirDefaults) {
  struct Row {
    RJson form;
    std::string kind;
    RJson email;
    std::string source;
    RJson error;
  };
  const std::vector<Row> rows = {
      {RJson::object(), "problem", nullptr, "settings", nullptr},
      {{{"kind", "Request"}, {"email", "   "}, {"error", "text"}}, "problem", nullptr, "settings", nullptr},
      {{{"kind", "feature"}, {"error", RJson::array({1})}, {"source", 5}}, "problem", nullptr, "settings", nullptr},
      {{{"kind", "request"}, {"source", " notch "}, {"error", {{"a", {{"b", 1}}}}}},
       "request", nullptr, "notch", {{"a", {{"b", 1}}}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.form.dump());
    RJson report = backend::build_report(row.form, RJson::array(), RJson{{"app_version", "x"}});
    EXPECT_EQ(report["kind"], row.kind);
    EXPECT_EQ(report["description"], "");
    EXPECT_EQ(report["email"], row.email);
    EXPECT_EQ(report["source"], row.source);
    EXPECT_EQ(report["error"], row.error);
    EXPECT_TRUE(report["errors"].is_null());
    EXPECT_TRUE(report["chat"].is_null());
    EXPECT_EQ(report["context"], (RJson{{"app_version", "x"}}));
  }
}

TEST_F(ReportCommandsTest, ContextScansAgentsOnceThenUsesTheCache) {
  Reply first = call("report_context", "{}");
  ASSERT_TRUE(first.ok) << first.body;
  Reply second = call("report_context", "{}");
  ASSERT_TRUE(second.ok) << second.body;
  EXPECT_EQ(probes.scans.load(), 1);
  EXPECT_EQ(first.body, second.body);

  const RJson context = RJson::parse(first.body);
  std::vector<std::string> keys;
  for (const auto& [key, value] : context.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"app_version", "platform", "build", "backend", "macos", "model", "arch",
                                            "voice", "signed_in", "agents"}));
  EXPECT_EQ(context["app_version"], "0.4.178");
  EXPECT_EQ(context["platform"], platform::system_kind());
  EXPECT_EQ(context["macos"], platform::system_version_label());
  EXPECT_EQ(context["model"], "");
  EXPECT_EQ(context["voice"], "session");
  // No client of the server: nothing is known of the account.
  EXPECT_TRUE(context["backend"].is_null());
  EXPECT_TRUE(context["signed_in"].is_null());
  ASSERT_EQ(context["agents"].size(), records::kHarnessIds.size());
  EXPECT_EQ(context["agents"][0],
            (RJson{{"name", context["agents"][0]["name"]}, {"installed", true}, {"version", "2.1.4"},
                   {"sign_in", "subscription"}}));
  EXPECT_EQ(context["agents"][1]["installed"], false);
  EXPECT_TRUE(context["agents"][1]["version"].is_null());
  EXPECT_TRUE(context["agents"][1]["sign_in"].is_null());
}

// Without a client of the server the files are still checked first, then the send is refused.
TEST_F(ReportCommandsTest, WithoutAClientAReportIsNotSent) {
  Reply unpicked = send(RJson{{"files", {(home / "never-added.txt").string()}}, {"description", "x"}});
  EXPECT_FALSE(unpicked.ok);
  EXPECT_EQ(unpicked.body, "never-added.txt wasn't added to this report \u2014 add it again.");
  Reply refused = send(RJson{{"description", "The hub froze."}});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.body, "Can't reach Lumo's server (its client isn't running).");
}

TEST_F(ReportCommandsTest, SignedInReportGoesWithTheAccessToken) {
  ASSERT_NO_FATAL_FAILURE(serve(RJson{{"json", {{"id", 1234}}}}, true));
  Reply reply = send(RJson{{"description", "Voice cut out"}, {"source", "sidebar"}});
  ASSERT_TRUE(reply.ok) << reply.body;
  EXPECT_EQ(reply.body, "1234");
  const nlohmann::json received = reports_received();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0]["headers"].value("Authorization", ""), "Bearer at-SECRET-access-7f3a");
  EXPECT_EQ(report_body(0)["context"]["signed_in"], true);
  EXPECT_EQ(report_body(0)["context"]["backend"], "prod");
  EXPECT_EQ(events(), (std::vector<std::string>{R"(report {"via":"sidebar","action":"sent"})"}));
}

TEST_F(ReportCommandsTest, AnswerWithoutAnIntegerIdOrWithAnErrorFailsTheSend) {
  struct Row {
    RJson reply;
    std::string error;
  };
  const std::vector<Row> rows = {
      {RJson{{"json", RJson::object()}}, "Lumo's server didn't confirm the report — try again."},
      {RJson{{"json", {{"id", 12.5}}}}, "Lumo's server didn't confirm the report — try again."},
      {RJson{{"json", {{"id", "12"}}}}, "Lumo's server didn't confirm the report — try again."},
      {RJson{{"status", 500}, {"text", "oops"}}, "Lumo's server had a problem — try again."},
      {RJson{{"status", 413}, {"json", {{"message", "That report is too big."}}}}, "That report is too big."},
  };
  RJson replies = RJson::array();
  for (const Row& row : rows) replies.push_back(row.reply);
  ASSERT_NO_FATAL_FAILURE(serve(replies, false));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.reply.dump());
    Reply reply = send(RJson{{"description", "x"}});
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.body, row.error);
  }
}

// The fixture's shell is the headless one, whose pages show in a browser: there is no window of
// Lumo's on the screen to picture, and the answer says so rather than that the hub is closed.
TEST_F(ReportCommandsTest, SnapshotInABrowserSaysWhyThereIsNoPicture) {
  Reply reply = call("report_snapshot", "{}");
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.body, "Lumo can't take a picture of its window in a browser. Add a screenshot as a file instead.");
}

TEST_F(ReportCommandsTest, PastedImageIsKeptInTheReportsFolderAndMaySendThere) {
  ASSERT_NO_FATAL_FAILURE(serve(RJson{{"json", {{"id", 3}}}}, false));
  Reply pasted = call("report_paste", RJson{{"data", base::base64_encode("PNGDATA")}, {"mime", "image/png"}}.dump());
  ASSERT_TRUE(pasted.ok) << pasted.body;
  const std::string path = RJson::parse(pasted.body).get<std::string>();
  EXPECT_EQ(fs::path(path).parent_path(), home / ".lumo/reports");
  EXPECT_EQ(testing::read_text(path), "PNGDATA");
  Reply sent = send(RJson{{"description", "x"}, {"files", {path}}});
  ASSERT_TRUE(sent.ok) << sent.body;
  EXPECT_EQ(report_body(0)["files"][0]["mime"], "image/png");

  Reply refused = call("report_paste", RJson{{"data", base::base64_encode("x")}, {"mime", "text/html"}}.dump());
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.body, "Only images can be pasted as attachments.");
}

// The picture of a real window, the reports folder pruned around it.
class ReportPictureTest : public ::testing::Test {
 protected:
  testing::TempDir home;
  testing::FakeClock clock{static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count())};
  testing::CaptureLogger log;
  platform::DataFolder data{home.path(), clock, log};
};

TEST_F(ReportPictureTest, TakesTheWindowPrunesDayOldFilesAndLeavesNothingWhenMinimized) {
  auto started = testing::XDesktop::start(testing::XDesktopOptions{800, 600, true, std::nullopt});
  if (!started) GTEST_SKIP() << started.error().message();
  testing::XDesktop& desk = **started;
  auto opened = desk.open_window(testing::TestWindow{{40, 60, 200, 120}, "Hub", "LumoHub", 0x3366CC});
  ASSERT_TRUE(opened.has_value()) << opened.error().message();

  const fs::path reports = home / ".lumo/reports";
  fs::create_directories(reports);
  const auto now = fs::file_time_type::clock::now();
  testing::write_text(reports / "old.png", "old");
  fs::last_write_time(reports / "old.png", now - std::chrono::hours(48));
  testing::write_text(reports / "recent.png", "recent");
  fs::last_write_time(reports / "recent.png", now - std::chrono::hours(1));

  auto path = backend::capture_report_picture(data, platform::NativeWindow{*opened}, clock, log);
  ASSERT_TRUE(path.has_value()) << path.error().message();
  EXPECT_FALSE(fs::exists(reports / "old.png"));
  EXPECT_TRUE(fs::exists(reports / "recent.png"));
  const std::string name = fs::path(*path).filename().string();
  EXPECT_TRUE(name.starts_with("Lumo ") && name.ends_with(".png")) << name;
  EXPECT_EQ(name.size(), std::string("Lumo 2025-03-07 09.05.41.png").size());
  EXPECT_EQ(testing::read_text(*path).substr(1, 3), "PNG");

  fs::remove(*path);
  const auto minimized = desk.minimize_window(*opened);
  ASSERT_TRUE(minimized) << minimized.error().message();
  auto refused = backend::capture_report_picture(data, platform::NativeWindow{*opened}, clock, log);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), backend::kReportPictureFailed);
  EXPECT_EQ(testing::list_names(reports), (std::vector<std::string>{"recent.png"}));
  const std::vector<std::string> lines = log.lines();
  EXPECT_TRUE(std::ranges::any_of(lines, [](const std::string& line) { return line.starts_with("[lumo] report picture: "); }));
}

TEST(ReportPictureNameTest, LocalDateAndTimeArePadded) {
  // 2025-03-07 09:05:41 UTC.
  EXPECT_EQ(backend::report_picture_name(1741338341), "Lumo 2025-03-07 09.05.41.png");
}

}  // namespace
}  // namespace lumo::commands
