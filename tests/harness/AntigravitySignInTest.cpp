/*
 * Runs the sign-in against a fake adapter script, then checks the address and reply rules on their
 * own. The fixture links the script into the versions folder under the name the native platform
 * expects, so it is found and started like an installed adapter. A "mode" file beside the script
 * chooses how it behaves, and the "no-browser" file it writes shows that it has started. Addresses
 * that would open in a browser are collected in a list.
 */
#include "harness/registry/AntigravitySignIn.h"

#include "DetectTestSupport.h"
#include "FakeClock.h"
#include "Matchers.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace lumo::harness {
namespace {

using lumo::testing::FailsWith;
using lumo::testing::IsOk;

class AntigravitySignInTest : public ::testing::Test {
 protected:
  lumo::testing::TempDir home;
  lumo::testing::CaptureLogger log;
  std::vector<std::string> opened;
  std::filesystem::path folder = adapter_versions_folder(home.path()) / "1.3.0";

  void install_fake() {
    std::filesystem::create_directories(folder);
    std::filesystem::create_symlink(std::filesystem::path(LUMO_FAKES_DIR) / "agents" / "fake-agy-adapter.py",
                                    folder / AdapterPlatform::native().program);
  }
  AntigravitySignIn sign_in() {
    return {home.path(), AdapterPlatform::native(), [this](const std::string& url) { opened.push_back(url); }};
  }
};

TEST_F(AntigravitySignInTest, TheAddressOpensAndTheAdaptersAnswerDecides) {
  install_fake();
  platform::ProgramContext context = detect_test::detect_context(home.path(), {}, {}, base::Clock::system(), log);
  EXPECT_THAT(antigravity_sign_in(sign_in(), context), IsOk());
  // Compared right after the first sign-in, because the list isn't cleared between the runs of
  // this test.
  EXPECT_EQ(opened, std::vector<std::string>{"https://accounts.google.com/o/oauth2/auth?client=agy&state=x1"});
  EXPECT_EQ(lumo::testing::read_text(folder / "no-browser"), "1");

  // The mode file stays in the folder, so each mode holds until the next one overwrites it.
  detect_test::put_text(folder / "mode", "denied");
  EXPECT_THAT(antigravity_sign_in(sign_in(), context), FailsWith("denied"));
  detect_test::put_text(folder / "mode", "code");
  EXPECT_THAT(antigravity_sign_in(sign_in(), context), FailsWith("Sign-in failed."));
}

TEST_F(AntigravitySignInTest, AnAdapterThatNeverAnswersTimesOut) {
  install_fake();
  detect_test::put_text(folder / "mode", "silent");
  lumo::testing::FakeClock clock;
  platform::ProgramContext context = detect_test::detect_context(home.path(), {}, {}, clock, log);
  std::atomic<bool> done{false};
  // Fake time runs on once the adapter has started (it writes "no-browser" first).
  std::thread ticker([&] {
    while (!done) {
      // Each round adds 5 fake seconds for about 2 real milliseconds, so a minute of waiting
      // passes in some 24 ms. Moving the clock before the adapter is up could use up the time
      // limit during its start.
      if (std::filesystem::exists(folder / "no-browser")) clock.advance(std::chrono::seconds(5));
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  Result<void> result = antigravity_sign_in(sign_in(), context);
  // The ticker has to be stopped and joined before the test can end: it uses the clock by
  // reference, and destroying a thread that is still joinable terminates the program.
  done = true;
  ticker.join();
  EXPECT_THAT(result, FailsWith("Timed out waiting for the Google sign-in."));
}

TEST_F(AntigravitySignInTest, WithoutAnAdapterTheUserIsToldToInstallIt) {
  platform::ProgramContext context = detect_test::detect_context(home.path(), {}, {}, base::Clock::system(), log);
  Result<void> result = antigravity_sign_in(sign_in(), context);
  EXPECT_THAT(result, FailsWith("Antigravity isn't installed yet — press Install first."));
  EXPECT_EQ(result.error().kind(), base::ErrorKind::NotInstalled);
}

TEST(AntigravitySignInRulesTest, AddressesAndReplies) {
  // The address ends at the no-break space, so a search for plain spaces alone would take "then"
  // along. The next cases show that the host has to match to its end and that only https counts.
  EXPECT_EQ(find_sign_in_url("go to https://accounts.google.com/a?b=c\u00a0then"), "https://accounts.google.com/a?b=c");
  EXPECT_EQ(find_sign_in_url("https://accounts.google.com/x"), "https://accounts.google.com/x");
  EXPECT_EQ(find_sign_in_url("https://accounts.google.com.evil/x"), std::nullopt);
  EXPECT_EQ(find_sign_in_url("http://accounts.google.com/x"), std::nullopt);
  using nlohmann::ordered_json;
  // A reply carries the same id as a number and no "method". With a method it is the other side's
  // own request, which may use the same id by chance. The text "2" doesn't match the number 2, and
  // a negative id doesn't count even when both are -2.
  EXPECT_TRUE(is_rpc_reply(ordered_json::parse(R"({"id":2,"result":{}})"), 2));
  EXPECT_FALSE(is_rpc_reply(ordered_json::parse(R"({"id":2,"method":"x"})"), 2));
  EXPECT_FALSE(is_rpc_reply(ordered_json::parse(R"({"id":"2","result":{}})"), 2));
  EXPECT_FALSE(is_rpc_reply(ordered_json::parse(R"({"id":1,"result":{}})"), 2));
  EXPECT_FALSE(is_rpc_reply(ordered_json::parse(R"({"id":-2,"result":{}})"), -2));
}

}  // namespace
}  // namespace lumo::harness
