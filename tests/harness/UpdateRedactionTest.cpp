#include "harness/updates/UpdateRedaction.h"

#include <gtest/gtest.h>

#include <string>

namespace lumo::harness {
namespace {

TEST(UpdateRedaction, SecretLookingLines) {
  struct Case {
    std::string line;
    bool secret;
  };
  const Case cases[] = {
      {"Authorization: Bearer abc", true},
      {"sent a bearer token", true},
      {"//registry.npmjs.org/:_authToken=xyz", true},
      {"fetching https://ada:hunter2@registry.example.com/pkg", true},
      {"https://registry.example.com/pkg", false},
      {"password=swordfish", true},
      {"PASSWORD: 'swordfish'", true},
      {"password= ", false},
      {"password=", false},
      {"api_key = \"k-123\"", true},
      {"x-api-key:abc", true},
      {"mytoken=abc", false},  // the key word must stand on its own
      {"token=abc", true},
      {"the token was refused", false},
      {"npm_0123456789abcdef0123", true},
      {"ghp_0123456789abcdefABCD", true},
      {"github_pat_0123456789abcdef_xyz", true},
      {"key sk-proj-0123456789abcdef", true},
      {"sk-short", false},
      {"task-0123456789abcdefghij", false},  // "sk-" inside a word is no key
      {"added 12 packages in 3s", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(looks_like_secret(c.line), c.secret) << c.line;
}

TEST(UpdateRedaction, HidesLinesAndJoinsWithCrLf) {
  EXPECT_EQ(redact_secret_lines("ok\r\npassword=x\nlast"),
            std::string("ok\r\n") + std::string(kHiddenLineNotice) + "\r\nlast");
  EXPECT_EQ(redact_secret_lines("one\n"), "one\r\n");
  EXPECT_EQ(redact_secret_lines(""), "");
}

TEST(UpdateRedaction, MeaningfulLinesDropNoise) {
  auto lines = meaningful_lines("  first  \r\n\n npm error \nnpm ERR!\nnpm error A complete log of this run can be found in: x\nlast");
  EXPECT_EQ(lines, (std::vector<std::string>{"first", "last"}));
}

TEST(UpdateRedaction, FailedLineChoice) {
  struct Case {
    std::string output;
    std::string errors;
    std::string line;
  };
  const Case cases[] = {
      // The npm error line wins over npm's pointer to its log, which is not meaningful anyway.
      {"", "npm warn old\nnpm error code EOTP\nnpm error This operation requires a one-time password\n"
           "npm error A complete log of this run can be found in: C:\\x.log\n",
       "npm error This operation requires a one-time password"},
      // A bare npm error line falls back to the output.
      {"first\nsecond\n", "npm error\n", "second"},
      {"out", "warning: something\n", "warning: something"},
      {"", "", ""},
      {"", "npm error //registry/:_authToken=abc\n", std::string(kHiddenLineNotice)},
      {std::string(250, 'x'), "", std::string(200, 'x')},
      {"", "npm error" + std::string(5, ' '), ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(failed_update_line(c.output, c.errors), c.line) << c.errors;
  // Characters, not bytes.
  std::string accents;
  for (int i = 0; i < 210; ++i)
    accents += "\u00e9";
  EXPECT_EQ(failed_update_line(accents, "").size(), 400u);
}

}  // namespace
}  // namespace lumo::harness
