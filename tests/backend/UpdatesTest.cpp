// The application's own updates against the fake server: a key pair and signed tarballs made
// here, the check, the download and its signature, the six-hour rule, a refused version, and the
// install over a program folder of the test's own.
#include "BackendFixture.h"
#include "Eventually.h"
#include "ToolRun.h"
#include "Matchers.h"
#include "MinisignKey.h"
#include "backend/Updates.h"
#include "base/Base64.h"
#include "platform/ProgramReplace.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <atomic>
#include <future>

namespace lumo::backend {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using lumo::testing::FailsWith;
using lumo::testing::IsOk;

// The update route's key in serve() and the target that update_requests() counts. Its current=
// value has to equal the current_version that serve() hands to Updates; if one changes alone, the
// request no longer fits this route.
constexpr std::string_view kUpdatePath = "/v1/app/update?target=linux&arch=x86_64&current=0.4.178";

// A minisign key pair of the test's own; its signatures come as one Base64 text, the way release
// documents carry them.
struct TestKey : testing::MinisignKey {
  // A constructor can't use ASSERT, which returns from its function, so a key that isn't ready is
  // reported here and the test still runs on.
  TestKey() { EXPECT_TRUE(ready()); }
  std::string public_key_file() const { return MinisignKey::public_key_file("test"); }
  // signature_file() takes the comment before the key id, the other way round from this method.
  // Both are std::string here, so mind the order when changing either.
  std::string sign(std::string_view data, bool prehashed = true, std::string key_id = {},
                   std::string comment = "timestamp:1700000000\tfile:lumo.tar.gz") const {
    return base::base64_encode(signature_file(data, prehashed, comment, key_id));
  }
};

// The application and the analytics the updates report to, in one.
class UpdateTestApp final : public BackendApp, public platform::Analytics {
 public:
  // Other events are dropped before their payload is parsed. The lock lets a test read the states
  // while another thread is still adding to them.
  void emit(std::string_view event, std::string payload) override {
    std::lock_guard guard(m_mutex);
    if (event == "lumo://update") m_states.push_back(nlohmann::json::parse(payload));
  }
  // ordered_json keeps the order in which the keys were put in, so a test can compare the dumped
  // text as a whole.
  void track_event(std::string_view name, const nlohmann::ordered_json& props) override {
    std::lock_guard guard(m_mutex);
    m_tracked.push_back(std::string(name) + " " + props.dump());
  }
  // Gives entries such as "update/download_failed", or "update/install_failed fatal" when fatal is
  // set. The properties are left out, so a test can't check them here.
  void track_error(std::string_view area, std::string_view code, bool fatal, const nlohmann::ordered_json&) override {
    std::lock_guard guard(m_mutex);
    m_tracked.push_back(std::string(area) + "/" + std::string(code) + (fatal ? " fatal" : ""));
  }
  // Does nothing until serve() has set updates. The backend:: is needed: inside the class the
  // plain name finds this member and not the free function.
  void mark_update_required() override {
    if (updates) backend::mark_update_required(*updates);
  }
  // Returns a copy made under the lock, so the caller can walk it while more events arrive.
  std::vector<nlohmann::json> states() const {
    std::lock_guard guard(m_mutex);
    return m_states;
  }
  std::vector<std::string> tracked() const {
    std::lock_guard guard(m_mutex);
    return m_tracked;
  }
  // Takes no lock of its own: states() already locks m_mutex, and a std::mutex must not be locked
  // twice by one thread.
  std::vector<std::string> state_names() const {
    std::vector<std::string> names;
    for (const nlohmann::json& state : states()) names.push_back(state["state"]);
    return names;
  }
  // Not owned: it points at the Updates held by the same rig.
  Updates* updates = nullptr;

 private:
  mutable std::mutex m_mutex;
  std::vector<nlohmann::json> m_states;
  std::vector<std::string> m_tracked;
};

// One update server (with a download server beside it) and the updates that ask it.
struct UpdateRig {
  FakeBackend server;
  FakeBackend downloads;
  UpdateTestApp app;
  std::unique_ptr<HttpClient> http;
  std::unique_ptr<Backend> client;
  // Declared after app and http, which it is built on, so it is destroyed before them.
  std::unique_ptr<Updates> updates;
  // The counters and the flag are atomic because the desktop's methods may run on another thread
  // than the test that reads or sets them.
  std::atomic<int> quits{0};
  std::atomic<int> hubs{0};
  std::atomic<bool> shutting_down{false};
  // Counts the requests and carries none of them out. A test plays the exit itself by calling
  // install_update_at_quit().
  struct Desktop final : UpdateDesktop {
    UpdateRig& rig;
    explicit Desktop(UpdateRig& r) : rig(r) {}
    void request_quit() override { ++rig.quits; }
    void show_hub() override { ++rig.hubs; }
    bool shutting_down() override { return rig.shutting_down.load(); }
  } desktop{*this};

  // Runs before any member is destroyed, so both clients are closed while the updates, the app and
  // the servers still exist. client stays null except in the test that makes a Backend.
  ~UpdateRig() {
    if (client) client->http().close();
    if (http) http->close();
  }
  std::size_t update_requests() const { return server.requests_to("GET", kUpdatePath).size(); }
  std::vector<std::string> state_names() const { return app.state_names(); }
};

class UpdatesTest : public ::testing::Test {
 protected:
  // The order matters: first each check still running is waited for, as it uses its rig, then the
  // rigs go. A rig is in the list before serve() has made its updates, hence the null test.
  void TearDown() override {
    for (auto& rig : rigs)
      if (rig->updates) settle(*rig);
    // Destroying the rigs closes their HTTP clients, which were created on the runtime, so this
    // comes before its shutdown.
    rigs.clear();
    runtime.shutdown();
  }

  // A gzip'd tarball of the files given (name, content), made with tar itself.
  std::string tarball(const std::vector<std::pair<std::string, std::string>>& files) {
    std::filesystem::path folder = home.path() / "pack";
    std::filesystem::create_directories(folder);
    // With -C the names are taken relative to the folder, so the archive holds "lumo" and not the
    // temporary path before it.
    std::vector<std::string> argv = {"tar", "-czf", (home.path() / "made.tar.gz").string(), "-C", folder.string()};
    for (const auto& [name, content] : files) {
      lumo::testing::write_text(folder / name, content);
      argv.push_back(name);
    }
    EXPECT_TRUE(lumo::testing::run_tool(argv).ok());
    std::filesystem::remove_all(folder);
    return lumo::testing::read_text(home.path() / "made.tar.gz");
  }
  std::string good_tarball() {
    // The literals are split after \x7f because a hex escape takes in every hex digit that
    // follows, and the E of ELF is one.
    return tarball({{"lumo", "\x7f" "ELF new program"}, {"liblumo-gtk-shell.so", "\x7f" "ELF new shell"}});
  }
  // Leaves out the download's url: serve() fills it in once the download server has started and
  // its address is known.
  nlohmann::json release_of(std::string version, std::string signature) {
    return {{"version", version},
            {"notes", "Faster start."},
            {"pub_date", "2026-12-01T00:00:00Z"},
            {"platforms", {{"linux-x86_64", {{"signature", signature}}}}}};
  }

  // A rig whose download server answers `download_reply` with `bytes` and whose update server
  // answers `release` (its download pointed at the download server), or 204 without one.
  UpdateRig& serve(nlohmann::json download_reply, std::optional<nlohmann::json> release, std::string_view bytes = {}) {
    auto& rig = *rigs.emplace_back(std::make_unique<UpdateRig>());
    // The rig is already in the list, so the first one gets "rig1". Several rigs in one test thus
    // have separate reply files, program folders and temporary folders.
    std::filesystem::path folder = home.path() / ("rig" + std::to_string(rigs.size()));
    std::filesystem::create_directories(folder / "tmp");
    lumo::testing::write_text(folder / "lumo.tar.gz", bytes);
    // Added to whatever the test asked for, such as a status or a redirect. A null reply, which
    // serve({}, ...) passes, turns into an object with this assignment.
    download_reply["file"] = "lumo.tar.gz";
    // The download's new place, for a reply that sends the download there.
    lumo::testing::write_text(folder / "downloads.json",
                              nlohmann::json{{"routes",
                                              {{"GET /v1/dl/lumo.tar.gz", {download_reply}},
                                               {"GET /v1/cdn/lumo.tar.gz", {{{"file", "lumo.tar.gz"}}}}}}}
                                  .dump());
    EXPECT_TRUE(rig.downloads.start(folder / "downloads.json")) << rig.downloads.error;
    nlohmann::json reply = nlohmann::json{{"status", 204}};
    if (release) {
      // Without this test the [] below would add a "platforms" entry to a release document that
      // has none.
      if (release->contains("platforms"))
        (*release)["platforms"]["linux-x86_64"]["url"] = rig.downloads.base() + "/v1/dl/lumo.tar.gz";
      reply = nlohmann::json{{"json", *release}};
    }
    // The refresh route answers 426 in every rig, but only the test with a Backend client asks it.
    lumo::testing::write_text(
        folder / "server.json",
        nlohmann::json{{"routes",
                        {{"GET " + std::string(kUpdatePath), {reply}},
                         {"POST /v1/auth/refresh", {{{"status", 426}, {"json", {{"message", "Update Lumo"}}}}}}}}}
            .dump());
    EXPECT_TRUE(rig.server.start(folder / "server.json")) << rig.server.error;
    rig.http = std::move(*HttpClient::create(runtime, log));
    std::filesystem::path program = folder / "program";
    std::filesystem::create_directories(program);
    // The old contents differ from those in good_tarball(), which is how a test tells whether an
    // install took place.
    lumo::testing::write_text(program / "lumo", "\x7f" "ELF old program");
    lumo::testing::write_text(program / "liblumo-gtk-shell.so", "\x7f" "ELF old shell");
    // The public key is the fixture's own, so what another TestKey signs has to be refused. The
    // program folder starts with exactly two files and the temporary folder empty; the tests' file
    // counts rest on that.
    rig.updates = std::make_unique<Updates>(rig.app, rig.app, *rig.http, runtime, clock, log,
                                            UpdateOptions{.api_base = rig.server.base() + "//",
                                                          .current_version = "0.4.178",
                                                          .public_key = key.public_key_file(),
                                                          .program_folder = program,
                                                          .temp_folder = folder / "tmp",
                                                          .desktop = rig.desktop});
    // Set last because Updates needs the app first. From here on the app's mark_update_required()
    // reaches these updates.
    rig.app.updates = rig.updates.get();
    return rig;
  }
  // The tarball is made once, then both signed and served. A second run of tar could give other
  // bytes, as the archive stores file times, and the signature wouldn't match.
  UpdateRig& serve_good(std::string version = "0.4.179") {
    std::string bytes = good_tarball();
    return serve({}, release_of(version, key.sign(bytes)), bytes);
  }
  // Waits for the running check to end.
  static void settle(UpdateRig& rig) {
    // It waits only for the flag to be false, so it returns at once if no check has begun. On a
    // timeout ASSERT leaves this function alone; the calling test goes on.
    ASSERT_TRUE(lumo::testing::eventually([&] { return !rig.updates->check_running().load(); },
                                          std::chrono::seconds(60)));
  }
  static void check(UpdateRig& rig, bool manual = true) {
    check_for_update(*rig.updates, manual);
    settle(rig);
  }
  static std::string program_file(UpdateRig& rig, std::string_view name) {
    return lumo::testing::read_text(rig.updates->options().program_folder / name);
  }
  // Counts the folder's direct entries, so an unpacked update counts as one, however many files it
  // holds.
  static std::size_t files_in(const std::filesystem::path& folder) {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++count;
    return count;
  }

  // Declared first and so destroyed last: the rigs' servers and updates work with files in it.
  lumo::testing::TempDir home;
  lumo::testing::FakeClock clock;
  lumo::testing::CaptureLogger log;
  // Built from log and clock, so it has to be declared after both.
  base::Runtime runtime{base::RuntimeOptions{}, log, clock};
  TestKey key;
  // Held by pointer so that a rig stays where it is when the vector grows: serve() hands out
  // references, and the rig's desktop and app point back into it.
  std::vector<std::unique_ptr<UpdateRig>> rigs;
};

TEST_F(UpdatesTest, ANewerSignedBuildIsDownloadedVerifiedAndReady) {
  // The two minisign signature kinds: "ED" signs a hash of the file, the older "Ed" signs the file
  // itself. Both have to be accepted.
  for (bool prehashed : {true, false}) {
    SCOPED_TRACE(prehashed ? "ED" : "Ed");
    std::string bytes = good_tarball();
    UpdateRig& rig = serve({}, release_of("0.4.179", key.sign(bytes, prehashed)), bytes);
    check(rig, false);
    EXPECT_THAT(rig.state_names(), ::testing::ElementsAre("checking", "downloading", "ready"));
    EXPECT_EQ(update_state_json(current_update_state(*rig.updates)),
              R"({"state":"ready","current":"0.4.178","version":"0.4.179","notes":"Faster start.","error":null,"required":false})");
    // The event carries the same document that a direct question for the state returns, so a
    // listener and a caller can't see different fields.
    EXPECT_EQ(rig.app.states().back(), nlohmann::json::parse(update_state_json(current_update_state(*rig.updates))));
    EXPECT_THAT(rig.app.tracked(), ::testing::ElementsAre(R"(update {"state":"downloaded","to":"0.4.179"})"));
    // One slash before "/v1/app/update" although the base ends with two.
    EXPECT_EQ(rig.update_requests(), 1u);
    // A downloaded update waits for its install: no further check, manual or not, and no event.
    check(rig, true);
    check(rig, false);
    EXPECT_EQ(rig.update_requests(), 1u);
    // Still the three from the first check: checking, downloading, ready.
    EXPECT_EQ(rig.app.states().size(), 3u);
  }
}

// The trusted comment is signed as it is written: an empty one, or one that ends in white space,
// verifies as it was signed.
TEST_F(UpdatesTest, TrustedCommentsVerifyAsTheyWereSigned) {
  // Trimming the comment while reading it would break the second case: the signature covers the
  // trailing space, so checking it against the shorter text fails and the state ends at "error".
  for (std::string comment : {"", "timestamp:1700000000\tfile:lumo.tar.gz ", "\t"}) {
    SCOPED_TRACE("comment \"" + comment + "\"");
    std::string bytes = good_tarball();
    UpdateRig& rig = serve({}, release_of("0.4.179", key.sign(bytes, true, {}, comment)), bytes);
    check(rig);
    EXPECT_THAT(rig.state_names(), ::testing::ElementsAre("checking", "downloading", "ready"));
  }
}

struct RefusedCase {
  const char* name;
  // A function because the signature depends on a tarball that is made only inside the loop, once
  // for each case.
  std::function<std::string(const TestKey& key, const TestKey& other, const std::string& bytes)> signature;
  nlohmann::json download_reply;
  const char* reason;
};

TEST_F(UpdatesTest, BadDownloadsAreRefusedAndNeverKept) {
  TestKey other;
  // The second and third cases differ only in the key id. With its own id the other key is
  // recognised as another key; under this key's id only the check of the signature itself can
  // refuse it, hence the different reason.
  const RefusedCase cases[] = {
      {"signature of other bytes", [](const TestKey& k, const TestKey&, const std::string&) { return k.sign("other"); },
       nlohmann::json::object(), "the signature doesn't match the download"},
      {"other key", [](const TestKey&, const TestKey& o, const std::string& b) { return o.sign(b); },
       nlohmann::json::object(), "the signature was made with another key"},
      {"other key under this key's id",
       [](const TestKey& k, const TestKey& o, const std::string& b) { return o.sign(b, true, k.id_bytes()); },
       nlohmann::json::object(), "the signature doesn't match the download"},
      {"truncated download", [](const TestKey& k, const TestKey&, const std::string& b) { return k.sign(b); },
       {{"cut_off", true}}, ""},
      {"server error", [](const TestKey& k, const TestKey&, const std::string& b) { return k.sign(b); },
       {{"status", 500}}, "the server answered 500"},
      {"no signature file", [](const TestKey&, const TestKey&, const std::string&) { return std::string("bm8="); },
       nlohmann::json::object(), "the signature isn't a minisign signature"},
  };
  for (const RefusedCase& refused : cases) {
    SCOPED_TRACE(refused.name);
    std::string bytes = good_tarball();
    UpdateRig& rig = serve(refused.download_reply, release_of("0.4.179", refused.signature(key, other, bytes)), bytes);
    check(rig);
    EXPECT_THAT(rig.state_names(), ::testing::ElementsAre("checking", "downloading", "error"));
    UpdateState state = current_update_state(*rig.updates);
    // ASSERT, because the lines below dereference the error.
    ASSERT_TRUE(state.error);
    EXPECT_THAT(*state.error, StartsWith("The update didn't download ("));
    EXPECT_THAT(*state.error, HasSubstr(refused.reason));
    // An error keeps the version it was about, whereas "latest" clears it.
    EXPECT_EQ(state.version, "0.4.179");
    // Exactly one entry: no "downloaded" event goes out before the signature has been checked, and
    // the failure isn't marked fatal.
    EXPECT_THAT(rig.app.tracked(), ::testing::ElementsAre("update/download_failed"));
    EXPECT_THAT(update_restart(*rig.updates), FailsWith("No update is ready."));
    // A failed check counts as one; the next manual check starts over.
    EXPECT_FALSE(rig.updates->check_running().load());
  }
}

// Release downloads are often served from elsewhere (a CDN, a release host's storage): the
// download follows a few redirects to http or https addresses, and the bytes it ends with are
// verified as ever.
TEST_F(UpdatesTest, ARedirectedDownloadIsFollowedAndVerified) {
  const std::string bytes = good_tarball();
  struct Case {
    const char* name;
    nlohmann::json download_reply;
    // Empty when the download is expected to succeed.
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {"302 to the new place", {{"redirect", "{{base}}/v1/cdn/lumo.tar.gz"}}, std::nullopt},
      {"307, relative", {{"redirect", "/v1/cdn/lumo.tar.gz"}, {"status", 307}}, std::nullopt},
      {"to a file",
       {{"redirect", "file:///etc/passwd"}},
       "the download was sent to an address that is not valid"},
      {"round and round",
       {{"redirect", "{{base}}/v1/dl/lumo.tar.gz"}},
       "the download was sent on too many times"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    UpdateRig& rig = serve(test.download_reply, release_of("0.4.179", key.sign(bytes)), bytes);
    check(rig);
    UpdateState state = current_update_state(*rig.updates);
    if (!test.error) {
      EXPECT_THAT(rig.state_names(), ::testing::ElementsAre("checking", "downloading", "ready"));
      // Shows that the bytes came from the new place, and with a single request.
      EXPECT_EQ(rig.downloads.requests_to("GET", "/v1/cdn/lumo.tar.gz").size(), 1u);
      continue;
    }
    EXPECT_THAT(rig.state_names(), ::testing::ElementsAre("checking", "downloading", "error"));
    ASSERT_TRUE(state.error);
    EXPECT_THAT(*state.error, HasSubstr(*test.error));
    // At most the first request and five repeats. The case that redirects to its own address would
    // otherwise go on for ever.
    EXPECT_LE(rig.downloads.requests_to("GET", "/v1/dl/lumo.tar.gz").size(), 6u);
  }
}

TEST_F(UpdatesTest, NoNewerVersionIsTheLatest) {
  struct Case {
    const char* name;
    std::optional<std::string> version;
  };
  // The older version shows that the parts are compared as numbers: 99 is less than 178, though as
  // text "99" sorts after "178". The "v" in front is accepted.
  for (const Case& test : {Case{"same version", "0.4.178"}, Case{"older version", "v0.4.99"}, Case{"204", std::nullopt}}) {
    SCOPED_TRACE(test.name);
    UpdateRig& rig = test.version ? serve_good(*test.version) : serve({}, std::nullopt);
    check(rig);
    EXPECT_THAT(rig.state_names(), ::testing::ElementsAre("checking", "latest"));
    UpdateState state = current_update_state(*rig.updates);
    EXPECT_EQ(state.version, std::nullopt);
    EXPECT_EQ(state.notes, std::nullopt);
    // The release document named a download, but a version that isn't newer must not cause even
    // one request for it.
    EXPECT_EQ(rig.downloads.requests().size(), 0u);
  }
}

TEST_F(UpdatesTest, AutomaticChecksRunAtMostEverySixHoursAndManualOnesAlways) {
  // Without a release each check ends at "latest", so no downloaded update is waiting, which would
  // hold back further checks as well.
  UpdateRig& rig = serve({}, std::nullopt);
  check(rig, false);  // the first automatic check always runs
  EXPECT_EQ(rig.update_requests(), 1u);
  clock.advance(std::chrono::hours(5));
  check(rig, false);
  EXPECT_EQ(rig.update_requests(), 1u);
  check(rig, true);
  EXPECT_EQ(rig.update_requests(), 2u);
  clock.advance(std::chrono::hours(5));  // six hours after the first, but not after the manual one
  check(rig, false);
  EXPECT_EQ(rig.update_requests(), 2u);
  // Now eleven hours and a millisecond after the start. The last check was the manual one at hour
  // five, so the six hours have just passed.
  clock.advance(std::chrono::hours(1) + std::chrono::milliseconds(1));
  check(rig, false);
  EXPECT_EQ(rig.update_requests(), 3u);
}

TEST_F(UpdatesTest, TheFirstCheckRunsTwentySecondsAfterStart) {
  UpdateRig& rig = serve({}, std::nullopt);
  start_first_update_check(*rig.updates);
  clock.advance(std::chrono::seconds(19));
  EXPECT_EQ(rig.update_requests(), 0u);
  clock.advance(std::chrono::seconds(1));
  // Waits for the request first, since settle() could return before the check has begun.
  ASSERT_TRUE(rig.server.wait_for_requests("GET", kUpdatePath, 1));
  settle(rig);
  EXPECT_EQ(rig.state_names().back(), "latest");
}

TEST_F(UpdatesTest, TwoRefusalsOfThisVersionWithinTenMinutesStartOneCheck) {
  UpdateRig& rig = serve({}, std::nullopt);
  platform::DataFolder data{home.path(), clock, log};
  lumo::testing::MemoryVaultStore store;
  platform::Vault vault{store, data.config_file_path()->parent_path() / "vault", clock, log};
  ASSERT_TRUE(vault.vault_set(kRefreshTokenName, kStoredRefreshToken).has_value());
  rig.client = std::move(*Backend::create(rig.app, rig.app, runtime, clock, log, vault, data,
                                          BackendOptions{.api_base = rig.server.base(), .app_version = "0.4.178",
                                                         .platform = "linux"}));
  // Forces a token refresh, which the server answers with 426, and blocks until the callback has
  // delivered the outcome. The client also tells the app, which marks the updates as required;
  // settle() then lets the check this started finish before requests are counted.
  auto refuse = [&] {
    std::promise<TokenOutcome> promise;
    get_access_token(*rig.client, Refresh::Forced, [&](TokenOutcome outcome) { promise.set_value(std::move(outcome)); });
    TokenOutcome outcome = promise.get_future().get();
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().kind, BackendErrorKind::UpdateRequired);
    settle(rig);
  };
  refuse();
  clock.advance(std::chrono::minutes(9));
  refuse();
  EXPECT_EQ(rig.update_requests(), 1u);
  ASSERT_GE(rig.app.states().size(), 1u);
  EXPECT_EQ(rig.app.states().front()["required"], true);
  // The mark is announced before the check starts, so the first event still says "idle".
  EXPECT_EQ(rig.app.states().front()["state"], "idle");
  std::vector<std::string> tracked = rig.app.tracked();
  // Reported once, although the version was refused twice.
  EXPECT_EQ(std::count(tracked.begin(), tracked.end(), R"(update {"state":"required"})"), 1);
  EXPECT_TRUE(current_update_state(*rig.updates).required);
  // Exactly ten minutes after the first refusal. The one at minute nine started no check and
  // didn't prolong the wait. The six-hour rule for automatic checks doesn't hold this one back.
  clock.advance(std::chrono::minutes(1));
  refuse();
  EXPECT_EQ(rig.update_requests(), 2u);
  // The check found nothing newer, and that doesn't lift the requirement.
  EXPECT_TRUE(current_update_state(*rig.updates).required);
}

TEST_F(UpdatesTest, QuittingInstallsTheDownloadedUpdateBesideTheProgram) {
  UpdateRig& rig = serve_good();
  check(rig);
  EXPECT_FALSE(install_update_at_quit(*rig.updates));  // installed, not started again
  EXPECT_EQ(program_file(rig, "lumo"), "\x7f" "ELF new program");
  EXPECT_EQ(program_file(rig, "liblumo-gtk-shell.so"), "\x7f" "ELF new shell");
  EXPECT_EQ(files_in(rig.updates->options().program_folder), 2u);  // no temporary file left
  EXPECT_EQ(files_in(rig.updates->options().temp_folder), 0u);
  // Without the owner's execute bit the installed program couldn't be started next time.
  auto mode = std::filesystem::status(rig.updates->options().program_folder / "lumo").permissions();
  EXPECT_NE(mode & std::filesystem::perms::owner_exec, std::filesystem::perms::none);
}

// The release document's version is not covered by the signature, and it names the folder the
// update unpacks into: a "/" in it must not lead out of the temporary folder.
TEST_F(UpdatesTest, TheUpdateUnpacksInsideTheTemporaryFolderWhateverTheVersionSays) {
  // The odd ending doesn't keep this from counting as newer than 0.4.178, so the check still
  // downloads it.
  UpdateRig& rig = serve_good("0.4.179-/../../../escaped");
  check(rig);
  ASSERT_THAT(update_restart(*rig.updates), IsOk());
  const std::filesystem::path temp = rig.updates->options().temp_folder;
  ASSERT_EQ(files_in(temp), 1u);
  const std::filesystem::path folder = std::filesystem::directory_iterator(temp)->path();
  // Each "/" has become "_". The dots can stay, because ".." climbs only when it is a whole path
  // component.
  EXPECT_THAT(folder.filename().string(), StartsWith("Lumo-0.4.179-_.._.._.._escaped-update-"));
  EXPECT_EQ(files_in(folder), 2u);
  // Searches all of home, because that is where the path would lead: from tmp/Lumo-0.4.179- the
  // three ".." go to tmp, to rig1 and to home, which would then hold the "escaped" folder.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(home.path()))
    EXPECT_THAT(entry.path().filename().string(), Not(StartsWith("escaped"))) << entry.path();
  EXPECT_TRUE(install_update_at_quit(*rig.updates));
  EXPECT_EQ(program_file(rig, "lumo"), "\x7f" "ELF new program");
}

TEST_F(UpdatesTest, RestartStagesOnceAsksToQuitAndTheExitStartsTheNewProgram) {
  UpdateRig& rig = serve_good();
  EXPECT_THAT(update_restart(*rig.updates), FailsWith("No update is ready."));
  check(rig);
  ASSERT_THAT(update_restart(*rig.updates), IsOk());
  ASSERT_THAT(update_restart(*rig.updates), IsOk());
  // Each call asks to quit, also when the install is already staged.
  EXPECT_EQ(rig.quits.load(), 2);
  EXPECT_TRUE(rig.updates->staged().installer_staged());
  EXPECT_EQ(files_in(rig.updates->options().temp_folder), 1u);  // the second call staged nothing new
  EXPECT_EQ(program_file(rig, "lumo"), "\x7f" "ELF old program");  // nothing replaced before the exit

  // The quit called off: the staged install goes, the download stays.
  discard_staged_installer(*rig.updates);
  EXPECT_FALSE(rig.updates->staged().installer_staged());
  EXPECT_EQ(files_in(rig.updates->options().temp_folder), 0u);
  EXPECT_EQ(current_update_state(*rig.updates).state, "ready");

  // Stages again from the download that was kept, with no new check.
  ASSERT_THAT(update_restart(*rig.updates), IsOk());
  // True, unlike after a plain quit, because update_restart() asked for the new program to be
  // started.
  EXPECT_TRUE(install_update_at_quit(*rig.updates));
  EXPECT_EQ(program_file(rig, "lumo"), "\x7f" "ELF new program");
  EXPECT_EQ(program_file(rig, "liblumo-gtk-shell.so"), "\x7f" "ELF new shell");
  // The install uses up the download, so nothing is ready any more.
  EXPECT_THAT(update_restart(*rig.updates), FailsWith("No update is ready."));
}

TEST_F(UpdatesTest, ASystemShutdownInstallsNothing) {
  UpdateRig& rig = serve_good();
  check(rig);
  ASSERT_THAT(update_restart(*rig.updates), IsOk());
  // Set only after the install has been staged, so the exit itself has to ask whether the system
  // is shutting down, and then clear the staged files away.
  rig.shutting_down = true;
  EXPECT_FALSE(install_update_at_quit(*rig.updates));
  EXPECT_EQ(program_file(rig, "lumo"), "\x7f" "ELF old program");
  EXPECT_FALSE(rig.updates->staged().installer_staged());
  EXPECT_EQ(files_in(rig.updates->options().temp_folder), 0u);
}

TEST_F(UpdatesTest, ASignedArchiveWithoutBothProgramFilesIsNotInstalled) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;
  };
  // "MZ" is how a Windows program begins. Both archives are properly signed, so they pass the
  // check and are refused only when the install is prepared.
  const Case cases[] = {
      {"shell library missing", {{"lumo", "\x7f" "ELF new program"}}},
      {"program not ELF", {{"lumo", "MZ program"}, {"liblumo-gtk-shell.so", "\x7f" "ELF new shell"}}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    std::string bytes = tarball(test.files);
    UpdateRig& rig = serve({}, release_of("0.4.179", key.sign(bytes)), bytes);
    check(rig);
    EXPECT_THAT(update_restart(*rig.updates), FailsWith("The update didn't install (the update isn't a Linux program)."));
    EXPECT_EQ(rig.state_names().back(), "error");
    // The failure brings up the hub and asks for no quit, so the user stays in the running
    // program.
    EXPECT_EQ(rig.hubs.load(), 1);
    EXPECT_EQ(rig.quits.load(), 0);
    EXPECT_EQ(rig.app.tracked().back(), "update/install_failed fatal");
    // The quit tries the install too, fails for the same reason and writes the log line expected
    // below.
    EXPECT_FALSE(install_update_at_quit(*rig.updates));
    EXPECT_EQ(program_file(rig, "lumo"), "\x7f" "ELF old program");
    EXPECT_THAT(log.lines(), ::testing::Contains("[update] install at quit: the update isn't a Linux program"));
  }
}

TEST(ProgramReplaceTest, AFailedStepLeavesEveryOldFileInPlace) {
  struct Case {
    const char* name;
    bool source_missing;      // the second new file can't be written beside its target
    bool target_is_a_folder;  // the second old file can't be set aside
  };
  // Both cases fail at the second file, so whatever was already done for "lumo" has to be undone.
  for (const Case& test : {Case{"write fails", true, false}, Case{"setting aside fails", false, true}}) {
    SCOPED_TRACE(test.name);
    lumo::testing::TempDir dir;
    std::filesystem::path program = dir.path() / "program";
    std::filesystem::create_directories(program);
    lumo::testing::write_text(program / "lumo", "old program");
    lumo::testing::write_text(dir.path() / "new-lumo", "new program");
    lumo::testing::write_text(dir.path() / "new-shell", "new shell");
    if (test.target_is_a_folder) {
      std::filesystem::create_directories(program / "liblumo-gtk-shell.so");
      // With a file inside, the folder can't be removed the way an empty one could.
      lumo::testing::write_text(program / "liblumo-gtk-shell.so" / "inside", "a folder in the way");
    } else {
      lumo::testing::write_text(program / "liblumo-gtk-shell.so", "old shell");
    }
    std::vector<platform::ProgramFile> files = {
        {"lumo", dir.path() / "new-lumo", true},
        {"liblumo-gtk-shell.so", dir.path() / (test.source_missing ? "missing" : "new-shell"), false}};
    EXPECT_FALSE(platform::replace_program_files(program, files).has_value());
    EXPECT_EQ(lumo::testing::read_text(program / "lumo"), "old program");
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(program)) ++entries;
    // The entries are "lumo" and the shell library or the folder in its place; the file inside
    // that folder isn't counted.
    EXPECT_EQ(entries, 2u);  // no temporary or set-aside file left
  }
}

}  // namespace
}  // namespace lumo::backend
