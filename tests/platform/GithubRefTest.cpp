/*
 * Checks parse_github_remote against a table of texts, each paired with the repository and item it
 * should give, or with nullopt where the text must be refused.
 */
#include "platform/GithubRef.h"

#include <gtest/gtest.h>

namespace lumo::platform {
namespace {

TEST(GithubRefTest, LinksRemotesAndBareNames) {
  using Item = decltype(GithubRef::item);
  struct Case {
    const char* text;
    std::optional<GithubRef> ref;
  };
  // Without an item the reference means the repository alone, which is also what a page of another
  // kind, such as blob, comes down to.
  auto repo = [](const char* name, Item item = {}) { return std::optional<GithubRef>(GithubRef{name, item}); };
  const Case cases[] = {
      {"https://github.com/acme/site.git", repo("acme/site")},
      {"http://www.github.com/acme/site/", repo("acme/site")},
      {"git@github.com:acme/site.git", repo("acme/site")},
      {"git@github.com:git@github.com:acme/site", repo("acme/site")},
      {"github.com/acme/site", repo("acme/site")},
      {"  acme/site  ", repo("acme/site")},
      {"https://github.com/acme/site/pull/42?tab=files", repo("acme/site", GithubPullRequest{42})},
      {"https://github.com/acme/site/pull/+42", repo("acme/site", GithubPullRequest{42})},
      {"https://github.com/acme/site/issues/7#comment", repo("acme/site", GithubIssue{7})},
      {"https://github.com/acme/site/tree/feature/login", repo("acme/site", GithubTree{"feature/login"})},
      {"https://github.com/acme/site.git.git", repo("acme/site")},
      {"https://github.com/acme/site/pull", repo("acme/site")},
      {"https://github.com/acme/site/blob/main/README.md", repo("acme/site")},
      {"https://github.com/acme/site/pull/abc", std::nullopt},
      {"https://github.com/acme/site/issues/99999999999999999999999", std::nullopt},
      {"ssh://git@github.com/acme/site.git", std::nullopt},
      {"https://gitlab.com/acme/site", std::nullopt},
      {"https://gitlab.com/acme/site.git", std::nullopt},
      {"gitlab.com/acme/site.git", std::nullopt},
      {"acme/my.site", std::nullopt},
      {"acme/my.site.git", repo("acme/my.site")},
      {"https://GitHub.com/acme/site", std::nullopt},
      {"acme", std::nullopt},
      {"acme/", std::nullopt},
      {"/site", std::nullopt},
      {"acme site/x", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(parse_github_remote(c.text), c.ref) << c.text;
}

}  // namespace
}  // namespace lumo::platform
