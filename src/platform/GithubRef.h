// What a GitHub reference names, read from the texts users and git give: web links written in
// several ways, SSH remotes and bare "owner/name" texts. A link may also point at one pull
// request, issue or branch.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace lumo::platform {

// GitHub's web host, as links and SSH remotes name it.
inline constexpr std::string_view kGithubHost = "github.com";

struct GithubPullRequest {
  std::uint64_t number = 0;
  bool operator==(const GithubPullRequest&) const = default;
};
struct GithubIssue {
  std::uint64_t number = 0;
  bool operator==(const GithubIssue&) const = default;
};
struct GithubTree {
  std::string path;  // the branch or path after "tree/"
  bool operator==(const GithubTree&) const = default;
};

struct GithubRef {
  std::string repo;  // "owner/name"
  std::variant<std::monostate, GithubPullRequest, GithubIssue, GithubTree> item;
  bool operator==(const GithubRef&) const = default;
};

// Reads a link, an SSH remote ("git@github.com:owner/name.git") or a bare "owner/name" text;
// nullopt when it names no GitHub repository, or names an item it can't read (".../pull/abc").
// Comparisons are exact: a host in capitals is another host. A text without a scheme whose first
// part holds a "." ("gitlab.com/owner/name.git") names a host, not an owner, and gives nullopt.
std::optional<GithubRef> parse_github_remote(std::string_view text);

}  // namespace lumo::platform
