/*
 * Checks the status reply about the gh tool and the two parsers for text gh prints: a user line of
 * id, tab and login, and the first line of the version output. Both parsers return nullopt for
 * unusable text.
 */
#include "records/GitHubStatus.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace lumo::records {
namespace {

using ::testing::Optional;

TEST(GitHubStatus, Reply) {
  // A default status has private_email and lumo_credit on, so the reply reports true for both
  // before anything is known about the user.
  EXPECT_EQ(write_github_status_json({}, "sudo apt install gh"),
            R"({"installed":false,"authed":false,"user":null,"version":null,)"
            R"("install_command":"sudo apt install gh","login_command":"gh auth login","noreply":null,)"
            R"("private_email":true,"lumo_credit":true})");
  GhUser user{"583231", "octocat"};
  GhStatus status{true,  true, user.login, "gh version 2.40.1 (2023-12-13)", github_noreply_address(user),
                  false, false};
  // The x delimiter is needed because the version is followed by a parenthesis and a quote, which
  // would end a plain raw string early.
  EXPECT_EQ(
      write_github_status_json(status, "sudo apt install gh"),
      R"x({"installed":true,"authed":true,"user":"octocat","version":"gh version 2.40.1 (2023-12-13)",)x"
      R"("install_command":"sudo apt install gh","login_command":"gh auth login",)"
      R"("noreply":"583231+octocat@users.noreply.github.com","private_email":false,"lumo_credit":false})");
}

TEST(GitHubStatus, ReadingWhatGhPrinted) {
  EXPECT_THAT(parse_gh_user_line("583231\toctocat\n"), Optional(GhUser{"583231", "octocat"}));
  EXPECT_THAT(parse_gh_user_line("583231\toctocat\r\n"), Optional(GhUser{"583231", "octocat"}));
  // Both parts must be non-empty and the id must consist of digits, so "58a" and "-1" are refused.
  for (const char* bad : {"", "\n", "583231", "583231\t", "\toctocat", "58a\toctocat", "-1\toctocat"})
    EXPECT_EQ(parse_gh_user_line(bad), std::nullopt) << bad;

  EXPECT_THAT(
      gh_version_line("gh version 2.40.1 (2023-12-13)\nhttps://github.com/cli/cli/releases/tag/v2.40.1\n"),
      Optional(std::string("gh version 2.40.1 (2023-12-13)")));
  EXPECT_THAT(gh_version_line("gh version 2\r\n"), Optional(std::string("gh version 2")));
  EXPECT_THAT(gh_version_line(" gh version 3 \n"), Optional(std::string("gh version 3")));
  EXPECT_EQ(gh_version_line(""), std::nullopt);
  // Only the first line counts: when it is blank, the second is not used instead.
  EXPECT_EQ(gh_version_line("  \nsecond"), std::nullopt);
  EXPECT_EQ(gh_version_line("\nsecond"), std::nullopt);
}

}  // namespace
}  // namespace lumo::records
