/*
 * Runs git commands in a temporary repository and checks what callers get back: trimmed output on
 * success, git's own message on failure. The first test builds state as it goes, so init must come
 * first and each config write decides what the next git_config_value call reads. The second test
 * covers small helpers for messages, line counts and name lists, which need no repository.
 */
#include "harness/GitSetupSteps.h"

#include "CaptureLogger.h"
#include "FakeClock.h"
#include "Matchers.h"
#include "TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace lumo::harness {
namespace {

using lumo::testing::FailsWith;
using lumo::testing::HasValue;
using lumo::testing::TempDir;
using ::testing::HasSubstr;

TEST(GitSetupStepsTest, OneGitCommandWithTheCallersVariables) {
  TempDir dir;
  lumo::testing::FakeClock clock;
  lumo::testing::CaptureLogger log;
  workspace::GitRunner git(clock, log);
  ASSERT_TRUE(run_git_in(git, dir.path(), {}, {}, {"init", "-q"}));
  // The second list wins over the first for the same name.
  auto name = run_git_in(git, dir.path(), {{"GIT_AUTHOR_NAME", "first"}, {"GIT_AUTHOR_EMAIL", "a@example.com"}},
                         {{"GIT_AUTHOR_NAME", "  second  "}}, {"var", "GIT_AUTHOR_IDENT"});
  ASSERT_TRUE(name) << name.error().message();
  // The email appears only in the first list and still gets through, so the lists are merged
  // rather than swapped. Git follows the address with a time, so only the start can be compared.
  EXPECT_THAT(*name, ::testing::StartsWith("second <a@example.com> "));

  // Exit 128 with a message: the message, trimmed; standard output is not looked at.
  auto failed = run_git_in(git, dir.path(), {}, {}, {"rev-parse", "--verify", "HEAD"});
  // The new repository has no commit yet, so HEAD names nothing and --verify refuses it.
  EXPECT_THAT(failed, FailsWith("fatal: Needed a single revision"));
  EXPECT_THAT(run_git_in(git, dir / "missing", {}, {}, {"status"}), testing::FailsContaining("git: "));

  // Settings: unset (exit 1, nothing printed) and blank give nothing.
  EXPECT_EQ(git_config_value(git, dir.path(), {}, "user.nickname"), std::nullopt);
  ASSERT_TRUE(run_git_in(git, dir.path(), {}, {}, {"config", "user.nickname", "   "}));
  EXPECT_EQ(git_config_value(git, dir.path(), {}, "user.nickname"), std::nullopt);
  ASSERT_TRUE(run_git_in(git, dir.path(), {}, {}, {"config", "user.nickname", " Ada "}));
  EXPECT_EQ(git_config_value(git, dir.path(), {}, "user.nickname"), "Ada");
  // Git takes GIT_CONFIG_COUNT and its numbered pairs as settings, so the value is found although
  // the repository's config never held it.
  EXPECT_EQ(git_config_value(git, dir.path(), {{"GIT_CONFIG_COUNT", "1"}, {"GIT_CONFIG_KEY_0", "user.pet"},
                                                {"GIT_CONFIG_VALUE_0", "cat"}},
                             "user.pet"),
            "cat");
}

TEST(GitSetupStepsTest, SmallSteps) {
  EXPECT_EQ(gitignore_write_error(Error("Permission denied")), "Couldn't write .gitignore: Permission denied");
  struct Case {
    const char* text;
    std::size_t lines;
  };
  // A last line counts without its newline, and a final newline starts no further line: "a\nb\n"
  // is 2, "\n" is one empty line.
  const Case cases[] = {{"", 0}, {"a", 1}, {"a\nb\n", 2}, {"a\r\nb", 2}, {"\n", 1}, {"a\n\nb", 3}};
  for (const Case& c : cases)
    EXPECT_EQ(line_count(c.text), c.lines) << c.text;

  std::vector<std::string> names;
  push_unique(names, ".env");
  push_unique(names, "node_modules");
  // A repeat is dropped and the first one keeps its place; names differing in case are different
  // names.
  push_unique(names, ".env");
  push_unique(names, ".ENV");
  EXPECT_EQ(names, (std::vector<std::string>{".env", "node_modules", ".ENV"}));
}

}  // namespace
}  // namespace lumo::harness
