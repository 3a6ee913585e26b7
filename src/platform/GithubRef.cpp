#include "platform/GithubRef.h"

#include "base/Text.h"

#include <vector>

namespace lumo::platform {

namespace {

bool consume_prefix(std::string_view& text, std::string_view prefix) {
  if (!text.starts_with(prefix)) return false;
  text.remove_prefix(prefix.size());
  return true;
}

}  // namespace

std::optional<GithubRef> parse_github_remote(std::string_view text) {
  std::string_view rest = base::trim(text);
  rest = rest.substr(0, rest.find_first_of("?#"));
  while (rest.ends_with('/'))
    rest.remove_suffix(1);
  if (!consume_prefix(rest, "https://")) consume_prefix(rest, "http://");
  consume_prefix(rest, "www.");

  const std::string web = std::string(kGithubHost) + "/";
  const std::string ssh = "git@" + std::string(kGithubHost) + ":";
  if (!consume_prefix(rest, web)) {
    if (consume_prefix(rest, ssh)) {
      while (consume_prefix(rest, ssh)) {
      }
    } else {
      bool bare = rest.find('/') != std::string_view::npos && rest.find(' ') == std::string_view::npos &&
                  (rest.find('.') == std::string_view::npos || rest.ends_with(".git"));
      if (!bare) return std::nullopt;
      // GitHub owners never hold a "."; such a first part is another site's host name.
      if (rest.substr(0, rest.find('/')).find('.') != std::string_view::npos) return std::nullopt;
    }
  }
  while (rest.ends_with(".git"))
    rest.remove_suffix(4);

  std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view owner = rest.substr(0, slash);
  std::string_view after = rest.substr(slash + 1);
  std::size_t name_end = after.find('/');
  std::string_view name = after.substr(0, name_end);
  if (owner.empty() || name.empty()) return std::nullopt;

  GithubRef ref{std::string(owner) + "/" + std::string(name), {}};
  if (name_end == std::string_view::npos) return ref;
  std::vector<std::string_view> segments = base::split(after.substr(name_end + 1), '/');
  if (segments.size() < 2) return ref;
  if (segments[0] == "pull" || segments[0] == "issues") {
    auto number = base::parse_unsigned_decimal(segments[1]);
    if (!number) return std::nullopt;
    if (segments[0] == "pull")
      ref.item = GithubPullRequest{*number};
    else
      ref.item = GithubIssue{*number};
  } else if (segments[0] == "tree") {
    std::string path;
    for (std::size_t i = 1; i < segments.size(); ++i) {
      if (i > 1) path += '/';
      path += segments[i];
    }
    ref.item = GithubTree{std::move(path)};
  }
  return ref;
}

}  // namespace lumo::platform
