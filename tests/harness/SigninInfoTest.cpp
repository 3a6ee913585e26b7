/*
 * Checks how the stored sign-in of an agent is turned into a label, detail, badge and provider
 * list, and into one text line that shows when it changed. A test writes an auth file below a
 * temporary home, often with a made-up token, and then asks for that agent's info through
 * sources(), which ties the home, a fake clock and a scripted reader together. Files stay in place
 * until the same test overwrites or removes them, so the order of steps within a test matters.
 */
#include "harness/accounts/SigninInfo.h"

#include "FakeClock.h"
#include "TempDir.h"
#include "base/Base64.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

namespace lumo::harness {
namespace signin_info_test {

using records::HarnessId;
using ::testing::ElementsAre;

// Opening the stream truncates, so a second write to the same path replaces the first. The
// temporary stream closes at the end of the statement, and the text is on disk before the next
// read.
void write_file(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A token as the agents store them: header, payload and signature, the payload in unpadded
// URL-safe base64.
std::string token_with(const nlohmann::json& claims, bool padded = false) {
  std::string encoded = base::base64_encode(claims.dump());
  // Standard base64 differs from the URL-safe form in two letters, so plus becomes minus and slash
  // becomes underscore.
  for (char& c : encoded) c = c == '+' ? '-' : c == '/' ? '_' : c;
  if (!padded) encoded.erase(encoded.find_last_not_of('=') + 1);
  return "eyJhbGciOiJub25lIn0." + encoded + ".sig";
}

// Cursor's e-mail whenever there is a home to read it from; Antigravity's type never known.
class CursorSignedIn final : public SigninReaders {
 public:
  std::optional<std::string> cursor_email(const std::filesystem::path& home) const override {
    return home.empty() ? std::nullopt : std::optional<std::string>("cursor@example.com");
  }
  std::optional<std::string> antigravity_auth_type(const std::filesystem::path&) const override {
    return std::nullopt;
  }
};

// Google Test builds a new fixture object for each test, so no auth file written by one test is
// seen by another.
class SigninInfoTest : public ::testing::Test {
 protected:
  // The clock goes in by address and points into the fixture, so the returned value must not
  // outlive the test.
  SigninSources sources() {
    return SigninSources{.user_home = dir.path(), .clock = &clock, .readers = cursor};
  }
  CursorSignedIn cursor;
  lumo::testing::TempDir dir;
  lumo::testing::FakeClock clock;
};

TEST_F(SigninInfoTest, TokenPayloadsDecodeWithOrWithoutPaddingAndSecondDot) {
  // The odd text forces both special letters. The low six bits of "~" are 62 and those of the last
  // UTF-8 byte of "ÿ" are 63, and the repeats make one of each end a three-byte group wherever the
  // text starts.
  nlohmann::json claims = {{"email", "a@b.c"}, {"n", "~~~~~~ÿÿÿÿÿÿ"}};
  std::string token = token_with(claims);
  ASSERT_NE(token.find('-'), std::string::npos);  // the URL-safe letters are read
  ASSERT_NE(token.find('_'), std::string::npos);
  EXPECT_EQ(jwt_payload(token), nlohmann::ordered_json(nlohmann::ordered_json::parse(claims.dump())));
  // Cutting at the last dot drops the signature, which leaves header and payload.
  EXPECT_EQ(jwt_payload(token.substr(0, token.rfind('.'))), jwt_payload(token));  // two parts only
  EXPECT_EQ(jwt_payload(token_with(claims, true)), jwt_payload(token));
  // Malformed tokens must give nullopt rather than throw: no dot at all, characters outside the
  // alphabet, a payload that is not JSON, and an empty one.
  for (std::string_view bad : {"no-dots", "a.!!!.c", "a.e30+.c", "a.bm90IGpzb24.c", "a..c"})
    EXPECT_EQ(jwt_payload(bad), std::nullopt) << bad;
}

TEST_F(SigninInfoTest, CodexPlanAndEmail) {
  std::string profile = "https://api.openai.com/profile";
  std::string auth = "https://api.openai.com/auth";
  struct Row {
    nlohmann::json claims;
    std::optional<std::string> label, detail;
  };
  // The e-mail may stand at the top level or inside the profile claim. A plan is capitalised after
  // "ChatGPT ", so "pro" gives "ChatGPT Pro" and an empty plan leaves the trailing space. An
  // e-mail that is not a string counts as absent.
  for (const Row& row : {
           Row{{{"email", "me@x.io"}, {auth, {{"chatgpt_plan_type", "pro"}}}}, "me@x.io", "ChatGPT Pro"},
           Row{{{profile, {{"email", "p@x.io"}}}}, "p@x.io", std::nullopt},
           Row{{{"email", "e@x.io"}, {auth, {{"chatgpt_plan_type", ""}}}}, "e@x.io", "ChatGPT "},
           Row{{{"email", 5}}, std::nullopt, std::nullopt},
       }) {
    write_file(dir.path() / ".codex" / "auth.json",
               nlohmann::json{{"tokens", {{"id_token", token_with(row.claims)}}}}.dump());
    SigninInfo info = agent_signin_info(HarnessId::Codex, std::nullopt, sources());
    EXPECT_EQ(info.label, row.label) << row.claims.dump();
    EXPECT_EQ(info.detail, row.detail) << row.claims.dump();
  }
  // An account folder of its own is read instead of the usual one.
  write_file(dir.path() / "acct" / "auth.json", "not json");
  EXPECT_EQ(agent_signin_info(HarnessId::Codex, dir.path() / "acct", sources()), SigninInfo{});
}

TEST_F(SigninInfoTest, OpenCodeProvidersBadgeAndIdentity) {
  auto info_of = [&](const std::string& json) {
    write_file(dir.path() / ".local/share/opencode/auth.json", json);
    return agent_signin_info(HarnessId::OpenCode, std::nullopt, sources());
  };
  SigninInfo free = info_of(R"({"opencode": {"type": "free"}, "anthropic": {"type": "api", "key": "k"}})");
  // The expected order is alphabetical, although the file names opencode first.
  EXPECT_THAT(free.providers, ElementsAre("anthropic", "opencode"));
  EXPECT_EQ(free.badge, std::nullopt);
  EXPECT_EQ(info_of(R"({"opencode": {"type": "api"}})").badge, "OpenCode Go");
  // With both entries present, Zen wins over Go.
  EXPECT_EQ(info_of(R"({"anthropic": {}, "opencode-zen": {}, "opencode-go": {}})").badge, "OpenCode Zen");

  std::string openai = token_with({{"email", "chat@x.io"}});
  // The raw string stops right after the JSON quote that opens the token, and the next one starts
  // with the quote that closes it.
  SigninInfo oauth = info_of(R"({"openai": {"type": "oauth", "access": ")" + openai + R"("}})");
  EXPECT_EQ(oauth.label, "chat@x.io");
  EXPECT_EQ(oauth.detail, "ChatGPT");
  // An earlier oauth entry's identity stays, whether from a token or from its "login".
  SigninInfo first = info_of(R"({"github-copilot": {"type": "oauth", "login": "octo"},
                                  "openai": {"type": "oauth", "access": ")" + openai + R"("}})");
  EXPECT_EQ(first.label, "octo");
  EXPECT_EQ(first.detail, "github-copilot");
  // Entries of other types are not searched for an identity.
  EXPECT_EQ(info_of(R"({"openai": {"type": "api", "access": ")" + openai + R"("}})").label, std::nullopt);
  // pi reads its own folder under an account home.
  write_file(dir.path() / "pi-acct" / "auth.json", R"({"google": {"type": "oauth", "access_token": ")" +
                                                       token_with({{"email", "g@x.io"}}) + R"("}})");
  // The account folder is itself the one that holds auth.json. This token sits under
  // "access_token" where the openai one used "access", and both are read.
  SigninInfo pi = agent_signin_info(HarnessId::Pi, dir.path() / "pi-acct", sources());
  EXPECT_EQ(pi.label, "g@x.io");
  EXPECT_EQ(pi.detail, "Google");
}

TEST_F(SigninInfoTest, CursorIgnoresTheAccountHomeAndTheDetailLineFollowsTheSignIn) {
  EXPECT_EQ(agent_signin_info(HarnessId::Cursor, dir.path() / "elsewhere", sources()).label, "cursor@example.com");
  EXPECT_EQ(agent_signin_info(HarnessId::Gemini, std::nullopt, sources()), SigninInfo{});

  write_file(dir.path() / ".codex" / "auth.json",
             nlohmann::json{{"auth_mode", "chatgpt"}, {"tokens", {{"id_token", token_with({{"email", "a@x.io"}})}}}}
                 .dump());
  std::string first = agent_signin_detail(HarnessId::Codex, std::nullopt, sources());
  // The label comes first, and the last field carries the file's auth_mode.
  EXPECT_EQ(first, R"(Some("a@x.io")|None|None|[]|auth:chatgpt:false)");
  // An unchanged file must give an identical line, otherwise comparing two lines would report a
  // new sign-in that never happened.
  EXPECT_EQ(agent_signin_detail(HarnessId::Codex, std::nullopt, sources()), first);
  write_file(dir.path() / ".codex" / "auth.json",
             nlohmann::json{{"auth_mode", "chatgpt"}, {"tokens", {{"id_token", token_with({{"email", "b@x.io"}})}}}}
                 .dump());
  EXPECT_NE(agent_signin_detail(HarnessId::Codex, std::nullopt, sources()), first);
  std::filesystem::remove(dir.path() / ".codex" / "auth.json");
  EXPECT_EQ(agent_signin_detail(HarnessId::Codex, std::nullopt, sources()), "None|None|None|[]|no-auth");

  write_file(dir.path() / ".gemini" / "antigravity-acp" / "acp_token.json", "{}");
  // The scripted reader knows no Antigravity type, hence the None before the colon.
  EXPECT_EQ(agent_signin_detail(HarnessId::Gemini, std::nullopt, sources()), "None|None|None|[]|None:true");
}

}  // namespace signin_info_test
}  // namespace lumo::harness
